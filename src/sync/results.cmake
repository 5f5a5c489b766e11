# Results written into the examinee files: audit opinions, roster, archive, results import.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/result_writer.h ${CMAKE_CURRENT_LIST_DIR}/result_writer.cpp
)
