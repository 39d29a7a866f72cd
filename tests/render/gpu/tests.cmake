# The GPU renderer on a real EGL context (Mesa's software driver where there is no card). A
# machine without EGL fails these tests: they never skip.
orvid_add_test_executable(render/gpu _gpu_tests)
if(_gpu_tests)
  target_link_libraries(${_gpu_tests} PRIVATE orvid_test_fixtures orvid_render_gpu)
  gtest_discover_tests(${_gpu_tests}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS gpu
               ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endif()
