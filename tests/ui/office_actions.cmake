# The admission menu's office actions from the main window, offscreen, against a generated
# province behind a scripted office link.
zelmar_qtest(ui_office_actions_test ${CMAKE_CURRENT_LIST_DIR}/office_actions_test.cpp ${CMAKE_CURRENT_LIST_DIR}/desk_fixture.h NEEDS databases templates office)
# The longest event-loop stall while the query chain imports a package (size by environment).
zelmar_qtest(ui_event_loop_stall_test ${CMAKE_CURRENT_LIST_DIR}/event_loop_stall_test.cpp ${CMAKE_CURRENT_LIST_DIR}/desk_fixture.h NEEDS databases templates office)
