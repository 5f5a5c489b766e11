# The major template editor, the physical-restriction classes and the grade-combination scores
# without their windows.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/major_template_edit.h ${CMAKE_CURRENT_LIST_DIR}/major_template_edit.cpp
)
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/plan_item_names.h ${CMAKE_CURRENT_LIST_DIR}/plan_item_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/restriction_classes.h ${CMAKE_CURRENT_LIST_DIR}/restriction_classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rank_score_values.h ${CMAKE_CURRENT_LIST_DIR}/rank_score_values.cpp
)
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/major_template_json.h ${CMAKE_CURRENT_LIST_DIR}/major_template_json.cpp
)
