# The main window and its grid over a small open track, offscreen.
zelmar_qtest(ui_main_form_test ${CMAKE_CURRENT_LIST_DIR}/main_form_test.cpp NEEDS databases session_fixtures relvox)
# The window library's start-up pieces reach the office link.
