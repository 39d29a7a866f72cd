if(ORVID_APP)
  orvid_ui_test_program(panels/masks orvid_panels orvid_decode SCALES 2)
endif()
