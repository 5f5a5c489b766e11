target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/code_tables.h ${CMAKE_CURRENT_LIST_DIR}/code_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/session_state.h ${CMAKE_CURRENT_LIST_DIR}/session_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_flags.h
  ${CMAKE_CURRENT_LIST_DIR}/session_view.h
  ${CMAKE_CURRENT_LIST_DIR}/parameter_templates.h ${CMAKE_CURRENT_LIST_DIR}/parameter_templates.cpp
)
# The open track's lists, grid columns and texts, the grid's table model, the code-table page.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/grid_query.h ${CMAKE_CURRENT_LIST_DIR}/grid_query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_fields.h ${CMAKE_CURRENT_LIST_DIR}/examinee_fields.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_view.h
  ${CMAKE_CURRENT_LIST_DIR}/track_lists.h ${CMAKE_CURRENT_LIST_DIR}/track_lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grid_texts.h ${CMAKE_CURRENT_LIST_DIR}/grid_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_sorting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_table_model.h ${CMAKE_CURRENT_LIST_DIR}/examinee_table_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/code_table_html.h ${CMAKE_CURRENT_LIST_DIR}/code_table_html.cpp
)
# The change journal of the admission columns as the window lists it.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/change_journal_model.h ${CMAKE_CURRENT_LIST_DIR}/change_journal_model.cpp
)
