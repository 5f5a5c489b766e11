# The statistics of the open track and the report tables they fill.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/statistics.h ${CMAKE_CURRENT_LIST_DIR}/statistics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/score_bands.h ${CMAKE_CURRENT_LIST_DIR}/score_bands.cpp
)
