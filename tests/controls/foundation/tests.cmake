if(ORVID_APP)
  orvid_ui_test_program(controls/foundation orvid_ui_foundation SCALES 1.5 2)
endif()
