# The mail centre's core: recipients, mailbox, fetch and send over a scripted office link.
zelmar_gtest(sync_mail_test
  ${CMAKE_CURRENT_LIST_DIR}/mail_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/fake_relvox.h
  NEEDS databases office qt_test
)

# Mail both ways against the stand-in office on loopback over the real office link.
zelmar_gtest(sync_mail_loopback_test
  ${CMAKE_CURRENT_LIST_DIR}/mail_loopback_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relvox_test_support.h
  NEEDS databases relvox office_server office
)
