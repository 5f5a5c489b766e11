# Indexes of the examinee tables brought up to date in databases of earlier versions.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/examinee_indexes.h
  ${CMAKE_CURRENT_LIST_DIR}/examinee_indexes.cpp
)
