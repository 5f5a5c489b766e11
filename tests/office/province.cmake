zelmar_gtest(office_province_test ${CMAKE_CURRENT_LIST_DIR}/province_test.cpp NEEDS office gui)
