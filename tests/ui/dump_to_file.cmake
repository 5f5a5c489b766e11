# The export window of the examinee files and its two menu items.
zelmar_qtest(ui_dump_to_file_form_test ${CMAKE_CURRENT_LIST_DIR}/dump_to_file_form_test.cpp NEEDS databases session_fixtures)
