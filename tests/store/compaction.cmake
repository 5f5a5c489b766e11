# Compaction of the admission database at exit.
zelmar_gtest(store_compaction_test ${CMAKE_CURRENT_LIST_DIR}/compaction_test.cpp)
