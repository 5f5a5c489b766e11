# The output set-up and status windows of the printed reports.
zelmar_qtest(ui_report_output_form_test ${CMAKE_CURRENT_LIST_DIR}/report_output_form_test.cpp NEEDS databases session_fixtures)
if(TARGET zelmar_report_layouts)
  add_dependencies(ui_report_output_form_test zelmar_report_layouts)
endif()
