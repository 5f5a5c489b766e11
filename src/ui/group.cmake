# The leader's windows of group work.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/group_forms.h ${CMAKE_CURRENT_LIST_DIR}/group_forms.cpp
)
