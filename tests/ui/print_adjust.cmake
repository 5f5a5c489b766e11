# The print-layout window of the printed examinee list and its menu item.
zelmar_qtest(ui_print_adjust_form_test ${CMAKE_CURRENT_LIST_DIR}/print_adjust_form_test.cpp NEEDS databases session_fixtures)
if(TARGET zelmar_report_layouts)
  add_dependencies(ui_print_adjust_form_test zelmar_report_layouts)
endif()
