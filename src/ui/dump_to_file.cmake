# The export window of the examinee files.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/dump_to_file_form.h ${CMAKE_CURRENT_LIST_DIR}/dump_to_file_form.cpp
)
