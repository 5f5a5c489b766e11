# Every action of the main window does something or says why not; the help window and pages.
zelmar_qtest(ui_main_actions_walk_test ${CMAKE_CURRENT_LIST_DIR}/main_actions_walk_test.cpp NEEDS session_fixtures relvox)
if(TARGET zelmar_databases)
  add_dependencies(ui_main_actions_walk_test zelmar_databases zelmar_help)
endif()
