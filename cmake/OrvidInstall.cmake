# The licence texts of the outside components the about box lists, in the folder "licenses" next
# to the program (in the build folder and where it is installed), and the install rule: the
# program in its own folder under lib with a link in bin, the desktop entry and the icon.
include(GNUInstallDirs)

# <file in "licenses">|<Debian packages whose copyright file holds the component's terms, as
# globs, the first found wins>. The same files as the about box's list (app/UFormAbout.cpp); a
# test checks that every library the program links or compiles in has its file here.
set(_components
  "LibRaw.txt|libraw[0-9]* libraw-dev"
  "libwebp.txt|libwebp[0-9]* webp libwebp-dev"
  "libavif.txt|libavif[0-9]* libavif-bin"
  "libjxl.txt|libjxl[0-9]* libjxl-tools"
  "lensfun.txt|liblensfun-data-v* liblensfun[0-9]*"
  "SQLite.txt|libsqlite3-0 libsqlite3-dev"
  "libjpeg-turbo.txt|libjpeg62-turbo libjpeg-turbo-progs"
  "libpng.txt|libpng16-16 libpng-dev"
  "libtiff.txt|libtiff[0-9]* libtiff-dev"
  "libheif.txt|libheif[0-9]* libheif-dev"
  "libcurl.txt|libcurl4 libcurl4-openssl-dev"
  "Qt.txt|libqt6core6 qt6-base-dev"
  "nlohmann-json.txt|nlohmann-json3-dev"
  "oneTBB.txt|libtbb[0-9]* libtbb-dev"
  "zlib.txt|zlib1g zlib1g-dev"
  "libdeflate.txt|libdeflate[0-9]* libdeflate-dev"
  "PCRE2.txt|libpcre2-8-[0-9]* libpcre2-dev"
  "Highway.txt|libhwy[0-9]* libhwy-dev"
  "pugixml.txt|libpugixml[0-9]* libpugixml-dev"
  "giflib.txt|libgif[0-9]* libgif-dev"
  "libglvnd.txt|libglvnd0 libegl1 libopengl0"
  "libxcb.txt|libxcb1 libxcb-randr0")
set(_entries)
set(_outputs)
set(_inputs)
foreach(_c IN LISTS _components)
  string(REPLACE "|" ";" _parts "${_c}")
  list(GET _parts 0 _file)
  list(GET _parts 1 _packages)
  string(REPLACE " " ";" _packages "${_packages}")
  set(_found "")
  foreach(_p IN LISTS _packages)
    file(GLOB _hits /usr/share/doc/${_p}/copyright)
    list(SORT _hits)
    if(_hits)
      list(GET _hits 0 _found)
      break()
    endif()
  endforeach()
  if(_found)
    list(APPEND _entries "${_file}=${_found}")
    list(APPEND _outputs ${PROJECT_BINARY_DIR}/licenses/${_file})
    list(APPEND _inputs ${_found})
  else()
    message(WARNING "No Debian copyright file for ${_file} (packages: ${_packages}): its licence text is missing "
                    "from the folder \"licenses\". Install the packages of scripts/install-deps.sh.")
  endif()
endforeach()
string(REPLACE ";" "|" _entries_arg "${_entries}")
add_custom_command(
  OUTPUT ${_outputs}
  COMMAND ${CMAKE_COMMAND} -DOUT_DIR=${PROJECT_BINARY_DIR}/licenses "-DENTRIES=${_entries_arg}"
          -P ${PROJECT_SOURCE_DIR}/cmake/GatherLicenses.cmake
  DEPENDS ${_inputs} ${PROJECT_SOURCE_DIR}/cmake/GatherLicenses.cmake
  COMMENT "Gathering the licence texts"
  VERBATIM)
add_custom_target(orvid_licenses ALL DEPENDS ${_outputs})

# The program's own folder: the program, its "licenses"; bin gets a link to the program, which
# finds its folder through the link.
set(ORVID_INSTALL_PROGRAM_DIR "lib/orvid" CACHE STRING "Folder of the installed program, below the prefix")
install(TARGETS orvid orvid-rawopen RUNTIME DESTINATION ${ORVID_INSTALL_PROGRAM_DIR})
install(FILES ${_outputs} DESTINATION ${ORVID_INSTALL_PROGRAM_DIR}/licenses)
file(RELATIVE_PATH _link_target /p/${CMAKE_INSTALL_BINDIR} /p/${ORVID_INSTALL_PROGRAM_DIR}/orvid)
install(CODE "
  set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${_bin}\")
  message(STATUS \"Installing: \${_bin}/orvid -> ${_link_target}\")
  file(CREATE_LINK \"${_link_target}\" \"\${_bin}/orvid\" SYMBOLIC)
")
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/orvid.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The brand mark as the program paints it, 256 px (a test keeps it the same).
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/orvid.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
