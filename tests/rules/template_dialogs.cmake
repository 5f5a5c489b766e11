# What the condition and expression dialogs offer and check.
zelmar_gtest(rules_template_dialogs_test ${CMAKE_CURRENT_LIST_DIR}/template_dialogs_test.cpp NEEDS databases session_fixtures)
