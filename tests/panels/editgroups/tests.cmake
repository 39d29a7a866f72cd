if(ORVID_APP)
  orvid_ui_test_program(panels/editgroups orvid_panels SCALES 1.5 2)
endif()
