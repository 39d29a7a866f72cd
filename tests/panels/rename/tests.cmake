if(ORVID_APP)
  orvid_ui_test_program(panels/rename orvid_panels)
endif()
