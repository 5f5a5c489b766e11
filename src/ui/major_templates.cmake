# The major template editor, the restriction classes and the grade-combination scores.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/plan_rule_window.h ${CMAKE_CURRENT_LIST_DIR}/plan_rule_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restriction_classes_form.h ${CMAKE_CURRENT_LIST_DIR}/restriction_classes_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rank_score_values_form.h ${CMAKE_CURRENT_LIST_DIR}/rank_score_values_form.cpp
)
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rule_editor_actions.h ${CMAKE_CURRENT_LIST_DIR}/rule_editor_actions.cpp
)
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/major_template_editor.h ${CMAKE_CURRENT_LIST_DIR}/major_template_editor.cpp
)
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/template_editor_frame.h ${CMAKE_CURRENT_LIST_DIR}/template_editor_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_menu.h ${CMAKE_CURRENT_LIST_DIR}/template_menu.cpp
)
