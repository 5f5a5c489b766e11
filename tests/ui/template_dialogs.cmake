# The condition and expression dialogs of the template editors, on both screen sizes.
zelmar_qtest(ui_template_dialogs_test ${CMAKE_CURRENT_LIST_DIR}/template_dialogs_test.cpp NEEDS databases session_fixtures)
add_test(NAME ui_template_dialogs_test_1366 COMMAND ui_template_dialogs_test --screen 1366x768)
set_tests_properties(ui_template_dialogs_test_1366 PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELMAR_PROGRAM_DIR=${ZELMAR_PROGRAM_DIR}")
