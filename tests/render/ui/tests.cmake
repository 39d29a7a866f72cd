if(ORVID_APP)
  # Suites named "...Scaled" run again at scales 1.5 and 2, each test as a CTest entry of its own.
  orvid_ui_test_program(render/ui orvid_render_ui orvid_render_gpu SCALES 1.5 2)
endif()
