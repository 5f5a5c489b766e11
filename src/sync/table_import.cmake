# Special scores and pre-admission results imported from a table of a file.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table_import.h ${CMAKE_CURRENT_LIST_DIR}/table_import.cpp
)
