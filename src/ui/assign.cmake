# The windows of the automatic major assignment: unit choice, pre-delivery dialog, the docked
# examinee list and the runner the main window calls.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ytzy_list_form.h ${CMAKE_CURRENT_LIST_DIR}/ytzy_list_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/select_ks_form.h ${CMAKE_CURRENT_LIST_DIR}/select_ks_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assignment_runner.h ${CMAKE_CURRENT_LIST_DIR}/assignment_runner.cpp
)
