# The automatic major assignment.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/major_assignment.h ${CMAKE_CURRENT_LIST_DIR}/major_assignment.cpp
)
