# The servers' connection admission policy.
zelmar_gtest(common_connection_limiter_test ${CMAKE_CURRENT_LIST_DIR}/connection_limiter_test.cpp)
