# The settings of the options dialog in T_YXZT.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/options.h ${CMAKE_CURRENT_LIST_DIR}/options.cpp
)
