# The manual admission actions and the leader's action window.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/admin_main_dm.h ${CMAKE_CURRENT_LIST_DIR}/admin_main_dm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/admin_action_form.h ${CMAKE_CURRENT_LIST_DIR}/admin_action_form.cpp
)
