# The delivery-unit template editor without its window.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/unit_template_edit.h ${CMAKE_CURRENT_LIST_DIR}/unit_template_edit.cpp
)
