zelmar_gtest(group_members_test
  ${CMAKE_CURRENT_LIST_DIR}/member_accounts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/member_packages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/group_fixture.h
  NEEDS databases session_fixtures
)
zelmar_gtest(group_kill_test
  ${CMAKE_CURRENT_LIST_DIR}/member_kill_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/group_fixture.h
  NEEDS databases session_fixtures
)
