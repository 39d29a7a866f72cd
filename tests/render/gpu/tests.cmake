# The GPU renderer on a real EGL context (Mesa's software driver where there is no card). A
# machine without EGL fails these tests: they never skip.
orvid_add_test_executable(render/gpu _gpu_tests)
if(_gpu_tests)
  target_link_libraries(${_gpu_tests} PRIVATE orvid_test_fixtures orvid_render_gpu)
  orvid_add_gtest_entries(${_gpu_tests} LABELS gpu
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
endif()
