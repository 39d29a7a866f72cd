if(ORVID_APP)
  # Suites named "...Scaled" run again at scales 1.5 and 2; "...Shots" take the screenshots.
  orvid_ui_test_program(export/ui orvid_export_ui SCALES 1.5 2)
endif()
