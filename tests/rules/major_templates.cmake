# The major template editor, restriction classes and grade-combination scores without windows.
zelmar_gtest(major_templates_test
  ${CMAKE_CURRENT_LIST_DIR}/major_template_edit_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restriction_classes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rank_score_values_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/major_template_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/../support/kill_after_writes.h
  NEEDS databases session_fixtures
)
