# The statistics window and its menu item.
zelmar_qtest(ui_stat_form_test ${CMAKE_CURRENT_LIST_DIR}/stat_form_test.cpp NEEDS databases session_fixtures)
