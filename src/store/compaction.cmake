# Compaction of the admission database at exit.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/compaction.h ${CMAKE_CURRENT_LIST_DIR}/compaction.cpp
)
