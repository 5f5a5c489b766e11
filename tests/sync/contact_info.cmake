# The contact information, stored and submitted to the stand-in office on loopback.
zelmar_gtest(sync_contact_info_test
  ${CMAKE_CURRENT_LIST_DIR}/contact_info_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relvox_test_support.h
  NEEDS databases relvox office_server office session_fixtures
)
