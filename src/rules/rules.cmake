target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/expression_compiler.h ${CMAKE_CURRENT_LIST_DIR}/expression_compiler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/row_selector.h ${CMAKE_CURRENT_LIST_DIR}/row_selector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parameter_templates.h ${CMAKE_CURRENT_LIST_DIR}/parameter_templates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/score_evaluation.h ${CMAKE_CURRENT_LIST_DIR}/score_evaluation.cpp
)
