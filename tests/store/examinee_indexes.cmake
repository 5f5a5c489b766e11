# The examinee tables' indexes brought up to date in a database of an earlier version.
zelmar_gtest(store_examinee_indexes_test ${CMAKE_CURRENT_LIST_DIR}/examinee_indexes_test.cpp)
