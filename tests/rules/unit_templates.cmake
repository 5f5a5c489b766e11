# The delivery-unit template editor's operations.
zelmar_gtest(rules_unit_template_test ${CMAKE_CURRENT_LIST_DIR}/unit_template_edit_test.cpp NEEDS databases session_fixtures)
