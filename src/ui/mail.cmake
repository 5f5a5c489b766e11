# The mail centre's windows: the mail window, the editor with its recipient dialog, and their
# wiring into the admission menu and the start-up.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mail_viewer_form.h ${CMAKE_CURRENT_LIST_DIR}/mail_viewer_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_editor_form.h ${CMAKE_CURRENT_LIST_DIR}/mail_editor_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_actions.h ${CMAKE_CURRENT_LIST_DIR}/mail_actions.cpp
)
