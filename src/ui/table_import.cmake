# The field mapping of the file imports and the admission menu's imports.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/select_fields_form.h ${CMAKE_CURRENT_LIST_DIR}/select_fields_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_import_actions.h ${CMAKE_CURRENT_LIST_DIR}/table_import_actions.cpp
)
