# The export engine; LittleCMS serves as the oracle for the ICC profiles and libwebp for the WebP
# files (tests only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
orvid_test_program(export orvid_export PkgConfig::LCMS2 PkgConfig::WEBP)
