# The evaluations of a track on demand.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/track_evaluation.h ${CMAKE_CURRENT_LIST_DIR}/track_evaluation.cpp
)
