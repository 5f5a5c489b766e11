# The main window and its grid over a small open track, offscreen.
zelmar_qtest(ui_main_form_test ${CMAKE_CURRENT_LIST_DIR}/main_form_test.cpp)
target_include_directories(ui_main_form_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session)
# The window library's start-up pieces reach the office link.
target_link_libraries(ui_main_form_test PRIVATE zelmar_relvox)
if(TARGET zelmar_databases)
  add_dependencies(ui_main_form_test zelmar_databases)
endif()
