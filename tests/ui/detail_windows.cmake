# The detail window, the major state panel and the field layout page, offscreen.
zelmar_qtest(ui_detail_windows_test ${CMAKE_CURRENT_LIST_DIR}/detail_windows_test.cpp NEEDS databases pages session_fixtures)
