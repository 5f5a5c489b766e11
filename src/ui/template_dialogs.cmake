# The condition and expression dialogs of the template editors.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/expr_edit_form.h ${CMAKE_CURRENT_LIST_DIR}/expr_edit_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/condition_select_form.h ${CMAKE_CURRENT_LIST_DIR}/condition_select_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/extra_comparison_form.h ${CMAKE_CURRENT_LIST_DIR}/extra_comparison_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/template_dialog_set.h ${CMAKE_CURRENT_LIST_DIR}/template_dialog_set.cpp
)
# The code and name of a new template.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/new_template_name.h ${CMAKE_CURRENT_LIST_DIR}/new_template_name.cpp
)
