# The notice window and its editor.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/print_notice_form.h ${CMAKE_CURRENT_LIST_DIR}/print_notice_form.cpp
)
