# The login dialog, value dialog and identity check, offscreen.
zelmar_qtest(ui_login_form_test ${CMAKE_CURRENT_LIST_DIR}/login_form_test.cpp)
if(TARGET zelmar_databases)
  add_dependencies(ui_login_form_test zelmar_databases zelmar_recordset_templates)
endif()
# The start-up: first initialisation against a generated province, then an offline start.
zelmar_qtest(ui_login_startup_test ${CMAKE_CURRENT_LIST_DIR}/login_startup_test.cpp)
target_link_libraries(ui_login_startup_test PRIVATE zelmar_office)
if(TARGET zelmar_databases)
  add_dependencies(ui_login_startup_test zelmar_databases zelmar_recordset_templates)
endif()
