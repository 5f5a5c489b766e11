# The statistics of a track and the report tables they fill.
zelmar_gtest(reports_statistics_test
  ${CMAKE_CURRENT_LIST_DIR}/statistics_test.cpp
  NEEDS databases session_fixtures
)
