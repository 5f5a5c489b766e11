# The statistics window, its menu item and the preview of the printed statistics.
zelmar_qtest(ui_stat_form_test ${CMAKE_CURRENT_LIST_DIR}/stat_form_test.cpp NEEDS databases session_fixtures)
if(TARGET zelmar_report_layouts)
  add_dependencies(ui_stat_form_test zelmar_report_layouts)
endif()
