# Plan change and special delivery requests: pages, editors, imports, packages, the office's
# replies; and both requests end to end against the stand-in office on loopback.
zelmar_gtest(sync_requests_test
  ${CMAKE_CURRENT_LIST_DIR}/requests_test.cpp
  NEEDS databases office
)
zelmar_gtest(sync_requests_loopback_test
  ${CMAKE_CURRENT_LIST_DIR}/requests_loopback_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relvox_test_support.h
  NEEDS databases relvox office_server office
)
