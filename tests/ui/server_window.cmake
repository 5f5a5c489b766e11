# The leader server's window and settings dialog over a real service on loopback.
zelmar_qtest(ui_server_window_test ${CMAKE_CURRENT_LIST_DIR}/server_window_test.cpp)
