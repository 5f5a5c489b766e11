# Every action of the main window does something or says why not; the help window and pages.
zelmar_qtest(ui_main_actions_walk_test ${CMAKE_CURRENT_LIST_DIR}/main_actions_walk_test.cpp)
target_include_directories(ui_main_actions_walk_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session)
target_link_libraries(ui_main_actions_walk_test PRIVATE zelmar_relvox)
if(TARGET zelmar_databases)
  add_dependencies(ui_main_actions_walk_test zelmar_databases zelmar_help)
endif()
