# The export engine; LittleCMS serves as the oracle for the ICC profiles (tests only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
orvid_test_program(export orvid_export PkgConfig::LCMS2)
