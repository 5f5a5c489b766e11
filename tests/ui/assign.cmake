# The windows of the automatic assignment over a small open track, offscreen.
zelmar_qtest(ui_assign_windows_test ${CMAKE_CURRENT_LIST_DIR}/assign_windows_test.cpp)
target_include_directories(ui_assign_windows_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session)
if(TARGET zelmar_databases)
  add_dependencies(ui_assign_windows_test zelmar_databases)
endif()
