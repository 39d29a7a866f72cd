if(ORVID_APP)
  # Suites named "...Scaled" run again at scales 1.5 and 2; "...Shots" take the screenshots.
  # The live tiles are also drawn through the real GPU renderer (EGL; a machine without it fails).
  orvid_ui_test_program(presets/ui orvid_presets_ui orvid_render_gpu SCALES 1.5 2)
endif()
