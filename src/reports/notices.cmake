# Admission notices and address labels: a mail merge into one text document, written as ODT
# or PDF (or streamed copy by copy).
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/admission_notices.h ${CMAKE_CURRENT_LIST_DIR}/admission_notices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notice_file.h ${CMAKE_CURRENT_LIST_DIR}/notice_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notices_odt.h ${CMAKE_CURRENT_LIST_DIR}/notices_odt.cpp
)
