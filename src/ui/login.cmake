# Login and start-up: the login dialog with its province map, the value dialog, the start-up.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/value_dialog.h ${CMAKE_CURRENT_LIST_DIR}/value_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/province_map.h ${CMAKE_CURRENT_LIST_DIR}/province_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/login_form.h ${CMAKE_CURRENT_LIST_DIR}/login_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup_sequence.h ${CMAKE_CURRENT_LIST_DIR}/startup_sequence.cpp
)
