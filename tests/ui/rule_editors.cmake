# The restriction-class and grade-score windows.
zelmar_qtest(ui_rule_editors_test ${CMAKE_CURRENT_LIST_DIR}/rule_editors_test.cpp NEEDS databases session_fixtures)
# The major template editor's window over scripted dialogs.
zelmar_qtest(ui_major_template_editor_test ${CMAKE_CURRENT_LIST_DIR}/major_template_editor_test.cpp NEEDS databases session_fixtures)
