zelmar_gtest(admin_actions_test ${CMAKE_CURRENT_LIST_DIR}/admin_actions_test.cpp NEEDS databases session_fixtures qt_test)
