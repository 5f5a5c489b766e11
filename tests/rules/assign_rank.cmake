zelmar_gtest(assign_rank_test
  ${CMAKE_CURRENT_LIST_DIR}/assign_rank_test.cpp
  NEEDS databases session_fixtures
)
