# The main window with the examinee grid, its find, splash and about windows.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/kv_main_form.h ${CMAKE_CURRENT_LIST_DIR}/kv_main_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lq_grid.h ${CMAKE_CURRENT_LIST_DIR}/lq_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_form.h ${CMAKE_CURRENT_LIST_DIR}/find_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/splash_form.h ${CMAKE_CURRENT_LIST_DIR}/splash_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_form.h ${CMAKE_CURRENT_LIST_DIR}/about_form.cpp
)
