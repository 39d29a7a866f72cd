if(ORVID_APP)
  orvid_ui_test_program(panels/retouch orvid_panels orvid_decode SCALES 2)
endif()
