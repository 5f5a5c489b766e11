# The windows' layout on the screens officers have, offscreen: one run per screen size. With
# ZELMAR_SCREENSHOT_DIR set the runs save the windows' pictures (scripts/screenshots.sh).
zelmar_qtest(ui_window_layout_test ${CMAKE_CURRENT_LIST_DIR}/window_layout_test.cpp NEEDS databases pages session_fixtures relvox)
add_test(NAME ui_window_layout_test_1366 COMMAND ui_window_layout_test --screen 1366x768)
set_tests_properties(ui_window_layout_test_1366 PROPERTIES
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELMAR_PROGRAM_DIR=${ZELMAR_PROGRAM_DIR}")
