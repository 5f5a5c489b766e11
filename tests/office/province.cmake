zelmar_gtest(office_province_test ${CMAKE_CURRENT_LIST_DIR}/province_test.cpp)
target_link_libraries(office_province_test PRIVATE zelmar_office Qt6::Gui)
