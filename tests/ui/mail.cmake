# The mail window, the editor and the recipient dialog over a small track, offscreen.
zelmar_qtest(ui_mail_windows_test ${CMAKE_CURRENT_LIST_DIR}/mail_windows_test.cpp NEEDS databases session_fixtures)
