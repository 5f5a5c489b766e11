# Opening a session: code tables, then the condition catalogue.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/session_opening.h ${CMAKE_CURRENT_LIST_DIR}/session_opening.cpp
)
