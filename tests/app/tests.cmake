# The web link test stands in for the desktop's browser with the UI kit's fake browser.
if(TARGET orvid_tests_app)
  target_link_libraries(orvid_tests_app PRIVATE orvid_test_uikit)
endif()
