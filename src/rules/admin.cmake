# The manual admission actions and the leader's action window.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/manual_admission.h ${CMAKE_CURRENT_LIST_DIR}/manual_admission.cpp
  ${CMAKE_CURRENT_LIST_DIR}/action_enabling.h ${CMAKE_CURRENT_LIST_DIR}/action_enabling.cpp
)
