# The delivery-unit template editor.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/unit_template_editor.h ${CMAKE_CURRENT_LIST_DIR}/unit_template_editor.cpp
)
