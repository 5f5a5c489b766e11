# The leader server's window and its settings dialog.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/server_window.h ${CMAKE_CURRENT_LIST_DIR}/server_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_settings_form.h ${CMAKE_CURRENT_LIST_DIR}/server_settings_form.cpp)
