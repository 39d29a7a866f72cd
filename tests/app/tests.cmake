# The web link test stands in for the desktop's browser with a QObject of its own.
if(TARGET orvid_tests_app)
  set_target_properties(orvid_tests_app PROPERTIES AUTOMOC ON)
endif()
