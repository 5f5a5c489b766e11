# Examinee-file package import and the table maintenance helpers.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table_maintenance.h ${CMAKE_CURRENT_LIST_DIR}/table_maintenance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_import.h ${CMAKE_CURRENT_LIST_DIR}/examinee_import.cpp
)
