# The notice window and its editor over the session fixtures' track.
zelmar_qtest(ui_print_notice_form_test ${CMAKE_CURRENT_LIST_DIR}/print_notice_form_test.cpp NEEDS databases session_fixtures)
