# The plan change and special delivery windows, their row editors and the main window's
# actions that open them.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/request_form.h ${CMAKE_CURRENT_LIST_DIR}/request_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_editors.h ${CMAKE_CURRENT_LIST_DIR}/request_editors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/modify_plan_form.h ${CMAKE_CURRENT_LIST_DIR}/modify_plan_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/special_delivery_form.h ${CMAKE_CURRENT_LIST_DIR}/special_delivery_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_actions.h ${CMAKE_CURRENT_LIST_DIR}/request_actions.cpp
)
