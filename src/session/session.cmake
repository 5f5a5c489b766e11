target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/code_tables.h ${CMAKE_CURRENT_LIST_DIR}/code_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_dm.h ${CMAKE_CURRENT_LIST_DIR}/main_dm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_flags.h
  ${CMAKE_CURRENT_LIST_DIR}/session_view.h
)
