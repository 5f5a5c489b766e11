# The contact information the university submits to the office.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/contact_info.h ${CMAKE_CURRENT_LIST_DIR}/contact_info.cpp
)
