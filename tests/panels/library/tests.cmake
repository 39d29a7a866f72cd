if(ORVID_APP)
  orvid_ui_test_program(panels/library orvid_panels SCALES 1.5 2)
endif()
