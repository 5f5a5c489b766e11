# The login dialog, value dialog and identity check, offscreen.
zelmar_qtest(ui_login_form_test ${CMAKE_CURRENT_LIST_DIR}/login_form_test.cpp NEEDS databases templates)
# The start-up: first initialisation against a generated province, then an offline start.
zelmar_qtest(ui_login_startup_test ${CMAKE_CURRENT_LIST_DIR}/login_startup_test.cpp NEEDS databases templates office)
