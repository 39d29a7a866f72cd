# A unit of vector kernels includes itself once a target (hwy/foreach_target.h): it stays out of
# unity batches.
function(orvid_keep_vector_units_alone)
  foreach(_src IN LISTS ARGN)
    file(STRINGS ${_src} _targets REGEX "hwy/foreach_target.h" LIMIT_COUNT 1)
    if(_targets)
      set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# One static library per layer folder; every .cpp of the folder belongs to it,
# so adding a unit needs no edit here.
function(orvid_layer name)
  cmake_parse_arguments(L "NO_UNITY" "" "EXCLUDE;LINKS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_ex IN LISTS L_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "/${_ex}$")
  endforeach()
  # Qt's moc step reruns when a list file of the folder changes, not when the glob finds a new
  # header: this file changes with the folder's file list, so a merge that brings a new
  # Q_OBJECT class into an old build folder gets its moc code.
  file(GLOB _hdrs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.cmake CONTENT "# ${_srcs} ${_hdrs}\n")
  include(${CMAKE_CURRENT_BINARY_DIR}/${name}_files.cmake)
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${L_LINKS})
    # A build from nothing: units compile in batches, and the Qt layers share one parse of Qt's
    # headers. One header for all of them: GCC takes as long to write it as to parse Qt's headers in
    # three or four units, and most Qt layers compile only two to six.
    if(ORVID_PCH AND "Qt6::Widgets" IN_LIST L_LINKS)
      if(NOT TARGET orvid_qt_pch)
        # Compiled as the Qt layers are, which a shared precompiled header needs.
        file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qt_pch_owner.cpp CONTENT "")
        add_library(orvid_qt_pch OBJECT ${PROJECT_BINARY_DIR}/qt_pch_owner.cpp)
        set_target_properties(orvid_qt_pch PROPERTIES AUTOMOC OFF)
        target_link_libraries(orvid_qt_pch PRIVATE Qt6::Widgets)
        target_precompile_headers(orvid_qt_pch PRIVATE <QtWidgets> <algorithm> <functional> <memory> <string>
          <string_view> <vector>)
      endif()
      target_precompile_headers(${name} REUSE_FROM orvid_qt_pch)
    endif()
    if(ORVID_UNITY AND NOT L_NO_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      orvid_keep_vector_units_alone(${_srcs})
      # GCC takes a unit included into a batch for a header and warns of its own unnamed types.
      target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
    if(ORVID_FUZZ AND name IN_LIST ORVID_FUZZED_LAYERS)
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${L_LINKS})
  endif()
endfunction()
