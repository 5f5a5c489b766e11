# The stand-in office's results side over the office link: uploads, audit, roster, records.
zelmar_gtest(office_results_test ${CMAKE_CURRENT_LIST_DIR}/results_test.cpp ${CMAKE_CURRENT_LIST_DIR}/office_fixture.h NEEDS office)
