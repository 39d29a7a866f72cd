if(ORVID_APP)
  orvid_ui_test_program(app/window orvid_app_lib SCALES 1.5 2)
  target_compile_definitions(orvid_tests_app_window PRIVATE ORVID_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
