# The Qt test kit and the function that makes a UI test program with it.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(orvid_test_uikit STATIC
  ${CMAKE_CURRENT_LIST_DIR}/UiKit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShotCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScriptedDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FakeBrowser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LayoutCheck.cpp)
set_target_properties(orvid_test_uikit PROPERTIES AUTOMOC ON)
target_include_directories(orvid_test_uikit PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(orvid_test_uikit PUBLIC orvid_test_fixtures orvid_ui_foundation Qt6::Widgets Qt6::Test)
target_compile_definitions(orvid_test_uikit PRIVATE ORVID_SHOTS_DIR="${PROJECT_BINARY_DIR}/shots")
# Linked as objects, so its main wins over the plain test main of the fixtures.
add_library(orvid_test_uikit_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/UiTestMain.cpp)
target_link_libraries(orvid_test_uikit_main PUBLIC orvid_test_uikit)

# orvid_ui_test_program(<layer>[/<sub>] <libraries...> [SCALES <factor>...])
# tests/<layer>/<sub>/*.cpp -> orvid_tests_<layer>_<sub>, with the kit's main. CTest entries:
#  - every test at scale 1 on the offscreen platform;
#  - tests of suites named "...Scaled" again at each of SCALES (QT_SCALE_FACTOR), named "@<factor>";
#  - tests of suites named "...Shots" (screenshots checked for what they show) only in entries
#    labelled "shots", at scale 1 and at each of SCALES; they run offscreen unless QT_QPA_PLATFORM
#    says otherwise (scripts/shots.sh runs them on Xvfb with xcb);
#  - suites named "...Look" (pictures only for a person to look at) are no test: scripts/shots.sh
#    runs them.
function(orvid_ui_test_program layer)
  cmake_parse_arguments(U "" "" "SCALES" ${ARGN})
  orvid_add_test_executable(${layer} _name)
  if(NOT _name)
    return()
  endif()
  target_link_libraries(${_name} PRIVATE orvid_test_uikit_main orvid_test_uikit ${U_UNPARSED_ARGUMENTS})
  set(_env "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1")
  orvid_add_gtest_entries(${_name} FILTER "-*Shots.*:*Look.*" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${_env}")
  foreach(_scale IN LISTS U_SCALES)
    orvid_add_gtest_entries(${_name} FILTER "*Scaled.*-*Shots.*:*Look.*" SUFFIX "@${_scale}" KIND scaled
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=${_scale};${_env}")
  endforeach()
  foreach(_scale 1 ${U_SCALES})
    orvid_add_gtest_entries(${_name} FILTER "*Shots.*" SUFFIX "@${_scale}" KIND shots LABELS shots
      ENVIRONMENT "QT_SCALE_FACTOR=${_scale};${_env}")
  endforeach()
endfunction()
