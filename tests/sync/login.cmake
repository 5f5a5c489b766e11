# Login without windows: names, data state, season archive, offline check, first start.
zelmar_gtest(sync_login_test ${CMAKE_CURRENT_LIST_DIR}/login_test.cpp ${CMAKE_CURRENT_LIST_DIR}/login_fixture.h NEEDS databases templates)
