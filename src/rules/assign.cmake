# The automatic major assignment.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/zyyt_dm.h ${CMAKE_CURRENT_LIST_DIR}/zyyt_dm.cpp
)
