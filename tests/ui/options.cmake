# The options dialog and the contact information dialog.
zelmar_qtest(ui_options_form_test ${CMAKE_CURRENT_LIST_DIR}/options_form_test.cpp NEEDS databases session_fixtures)
