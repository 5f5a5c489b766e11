# The printed plan change and special delivery requests.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/request_reports.h ${CMAKE_CURRENT_LIST_DIR}/request_reports.cpp
)
# The admission progress and returned-examinee lists of the open track.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/admin_reports.h ${CMAKE_CURRENT_LIST_DIR}/admin_reports.cpp
)
