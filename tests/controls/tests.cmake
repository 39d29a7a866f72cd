if(ORVID_APP)
  orvid_ui_test_program(controls orvid_controls SCALES 1.5 2)
endif()
