# The lists of the audit and returned-examinee windows over the session fixtures' track.
zelmar_gtest(sync_review_lists_test
  ${CMAKE_CURRENT_LIST_DIR}/review_lists_test.cpp
  NEEDS databases session_fixtures
)
