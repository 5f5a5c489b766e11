# The windows of the automatic major assignment: unit choice, pre-delivery dialog, the docked
# examinee list and the runner the main window calls.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pre_delivery_dialog.h ${CMAKE_CURRENT_LIST_DIR}/pre_delivery_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_choice_list.h ${CMAKE_CURRENT_LIST_DIR}/examinee_choice_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assignment_runner.h ${CMAKE_CURRENT_LIST_DIR}/assignment_runner.cpp
)
