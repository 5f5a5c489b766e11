# Statements of the examinee tables built at run time (the template databases come from data/).
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/examinee_tables.h
  ${CMAKE_CURRENT_LIST_DIR}/examinee_tables.cpp
)
