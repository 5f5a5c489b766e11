# Admission notices and address labels: a mail merge into one text document, written as ODT
# or PDF.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/admission_notices.h ${CMAKE_CURRENT_LIST_DIR}/admission_notices.cpp
)
