# The windows of the automatic assignment over a small open track, offscreen.
zelmar_qtest(ui_assign_windows_test ${CMAKE_CURRENT_LIST_DIR}/assign_windows_test.cpp NEEDS databases session_fixtures)
# "预演": the assignment's dry run from its unit dialog.
zelmar_qtest(ui_assign_dry_run_window_test ${CMAKE_CURRENT_LIST_DIR}/assign_dry_run_window_test.cpp NEEDS databases session_fixtures)
