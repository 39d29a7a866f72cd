if(ORVID_APP)
  orvid_ui_test_program(app/window orvid_app_lib SCALES 1.5 2)
endif()
