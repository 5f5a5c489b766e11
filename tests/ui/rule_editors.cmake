# The restriction-class and grade-score windows.
zelmar_qtest(ui_rule_editors_test ${CMAKE_CURRENT_LIST_DIR}/rule_editors_test.cpp NEEDS databases session_fixtures)
