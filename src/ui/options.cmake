# The options dialog and the contact information dialog.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/options_form.h ${CMAKE_CURRENT_LIST_DIR}/options_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/contact_form.h ${CMAKE_CURRENT_LIST_DIR}/contact_form.cpp
)
