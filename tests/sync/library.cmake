# The code and plan library against the stand-in office's packages.
zelmar_gtest(sync_library_test ${CMAKE_CURRENT_LIST_DIR}/library_test.cpp NEEDS databases office)
