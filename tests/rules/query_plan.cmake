# The plans of the manual actions' statements, and the watch that finds nested scans.
zelmar_gtest(query_plan_test ${CMAKE_CURRENT_LIST_DIR}/query_plan_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/query_plan_watch.h NEEDS databases session_fixtures)
