# The progress contract of long operations.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/progress_reporter.h
)
