# The change journal of the admission columns over every path that changes them.
zelmar_gtest(sync_change_journal_test
  ${CMAKE_CURRENT_LIST_DIR}/change_journal_test.cpp
  NEEDS databases session_fixtures
)
