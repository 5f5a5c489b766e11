# The lists of the audit and returned-examinee windows.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/review_lists.h ${CMAKE_CURRENT_LIST_DIR}/review_lists.cpp
)
