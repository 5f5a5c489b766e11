target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/form_archive.h ${CMAKE_CURRENT_LIST_DIR}/form_archive.cpp
)
