# The progress contract of long operations.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/progress_reporter.h ${CMAKE_CURRENT_LIST_DIR}/progress_part.h
)
# Keeping the program answering during long work on its main thread.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keep_answering.h ${CMAKE_CURRENT_LIST_DIR}/keep_answering.cpp
)
