# The change journal of the examinees' admission columns, written by triggers.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/change_journal.h ${CMAKE_CURRENT_LIST_DIR}/change_journal.cpp
)
