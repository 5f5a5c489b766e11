# The window of the change journal over a small open track, offscreen.
zelmar_qtest(ui_change_journal_window_test ${CMAKE_CURRENT_LIST_DIR}/change_journal_window_test.cpp NEEDS databases session_fixtures)
