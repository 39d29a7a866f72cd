if(ORVID_APP)
  # Suites named "...Scaled" run again at scales 1.5 and 2; "...Shots" take the screenshots.
  orvid_ui_test_program(presets/ui orvid_presets_ui SCALES 1.5 2)
endif()
