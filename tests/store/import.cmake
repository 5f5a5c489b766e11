# The examinee-file import and table maintenance, with the stand-in office in-process.
zelmar_gtest(store_import_test ${CMAKE_CURRENT_LIST_DIR}/import_test.cpp NEEDS databases office)
