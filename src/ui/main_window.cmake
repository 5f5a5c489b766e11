# The main window with the examinee grid, its find, splash and about windows.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/main_window.h ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_grid.h ${CMAKE_CURRENT_LIST_DIR}/examinee_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/find_form.h ${CMAKE_CURRENT_LIST_DIR}/find_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/splash_form.h ${CMAKE_CURRENT_LIST_DIR}/splash_form.cpp
  ${CMAKE_CURRENT_LIST_DIR}/about_form.h ${CMAKE_CURRENT_LIST_DIR}/about_form.cpp
)
# The change journal of the open track.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/change_journal_window.h ${CMAKE_CURRENT_LIST_DIR}/change_journal_window.cpp
)
