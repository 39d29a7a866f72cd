# The tour: the program as a new user meets it, on a virtual X display of its own, with the
# real window and the real binary. One program, one CTest entry labelled "tour".
if(ORVID_APP)
  add_executable(orvid_tests_tour ${CMAKE_CURRENT_LIST_DIR}/TourMain.cpp ${CMAKE_CURRENT_LIST_DIR}/TestTour.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../export/JpegOracle.cpp ${CMAKE_CURRENT_LIST_DIR}/../export/PngOracle.cpp)
  target_link_libraries(orvid_tests_tour PRIVATE orvid_test_uikit orvid_app_lib orvid_export_ui)
  # The start test asks the X server whether a key it sent is still down.
  target_link_libraries(orvid_tests_tour PRIVATE PkgConfig::TEST_XCB)
  target_compile_definitions(orvid_tests_tour PRIVATE ORVID_EXE="$<TARGET_FILE:orvid>"
    ORVID_TOUR_SHOTS="${PROJECT_BINARY_DIR}/shots")
  target_compile_options(orvid_tests_tour PRIVATE -O0)
  if(ORVID_PCH)
    target_precompile_headers(orvid_tests_tour REUSE_FROM orvid_test_pch_qt)
  endif()
  add_dependencies(orvid_tests_tour orvid)
  add_test(NAME tour COMMAND orvid_tests_tour)
  set_tests_properties(tour PROPERTIES LABELS tour TIMEOUT 900 RESOURCE_LOCK xdisplay
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;GTEST_OUTPUT=xml:${PROJECT_BINARY_DIR}/test-results/tour.xml")
  # Once more with the Release program (see tests/CMakeLists.txt).
  if(ORVID_RELEASE_PROGRAM)
    add_test(NAME tour-release COMMAND orvid_tests_tour)
    set_tests_properties(tour-release PROPERTIES LABELS "tour;release" TIMEOUT 900 RESOURCE_LOCK xdisplay
      ENVIRONMENT "ORVID_PROGRAM=${ORVID_RELEASE_PROGRAM};ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;GTEST_OUTPUT=xml:${PROJECT_BINARY_DIR}/test-results/tour-release.xml")
  endif()
endif()
