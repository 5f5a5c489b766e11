target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/row_selector.h ${CMAKE_CURRENT_LIST_DIR}/row_selector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/score_evaluation.h ${CMAKE_CURRENT_LIST_DIR}/score_evaluation.cpp
)
