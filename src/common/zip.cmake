target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/zip_archive.h ${CMAKE_CURRENT_LIST_DIR}/zip_archive.cpp
)
