# The delivery-unit template editor window, on both screen sizes.
zelmar_qtest(ui_unit_template_editor_test ${CMAKE_CURRENT_LIST_DIR}/unit_template_editor_test.cpp NEEDS databases session_fixtures)
add_test(NAME ui_unit_template_editor_test_1366 COMMAND ui_unit_template_editor_test --screen 1366x768)
set_tests_properties(ui_unit_template_editor_test_1366 PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELMAR_PROGRAM_DIR=${ZELMAR_PROGRAM_DIR}")
