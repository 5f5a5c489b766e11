# The field mapping window of the file imports.
zelmar_qtest(ui_select_fields_form_test ${CMAKE_CURRENT_LIST_DIR}/select_fields_form_test.cpp)
