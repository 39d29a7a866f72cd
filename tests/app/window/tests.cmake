if(ORVID_APP)
  orvid_ui_test_program(app/window orvid_app_lib SCALES 1.5 2)
  # The update dialog's test stands in for the desktop's browser with a QObject of its own.
  if(TARGET orvid_tests_app_window)
    set_target_properties(orvid_tests_app_window PROPERTIES AUTOMOC ON)
  endif()
endif()
