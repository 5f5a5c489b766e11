# The leader's group-work windows over a small open track, offscreen.
zelmar_qtest(ui_group_forms_test ${CMAKE_CURRENT_LIST_DIR}/group_forms_test.cpp NEEDS databases session_fixtures)
