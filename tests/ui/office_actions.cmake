# The admission menu's office actions from the main window, offscreen, against a generated
# province behind a scripted office link.
zelmar_qtest(ui_office_actions_test ${CMAKE_CURRENT_LIST_DIR}/office_actions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/desk_fixture.h)
target_link_libraries(ui_office_actions_test PRIVATE zelmar_office)
if(TARGET zelmar_databases)
  add_dependencies(ui_office_actions_test zelmar_databases zelmar_recordset_templates)
endif()
# The longest event-loop stall while the query chain imports a package (size by environment).
zelmar_qtest(ui_event_loop_stall_test ${CMAKE_CURRENT_LIST_DIR}/event_loop_stall_test.cpp ${CMAKE_CURRENT_LIST_DIR}/desk_fixture.h)
target_link_libraries(ui_event_loop_stall_test PRIVATE zelmar_office)
if(TARGET zelmar_databases)
  add_dependencies(ui_event_loop_stall_test zelmar_databases zelmar_recordset_templates)
endif()
