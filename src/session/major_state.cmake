# The major state panel's model.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/major_state_model.h ${CMAKE_CURRENT_LIST_DIR}/major_state_model.cpp
)
