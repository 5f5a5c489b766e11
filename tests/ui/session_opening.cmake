# The command line and the program's start-up open a session alike: the same rules, the same
# database after the same work.
zelmar_qtest(ui_session_opening_test ${CMAKE_CURRENT_LIST_DIR}/session_opening_test.cpp NEEDS databases)
target_compile_definitions(ui_session_opening_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(ui_session_opening_test zelmarc)
# The command line reaches the rules the windows reach.
zelmar_qtest(ui_command_rules_test ${CMAKE_CURRENT_LIST_DIR}/command_rules_test.cpp NEEDS databases)
target_compile_definitions(ui_command_rules_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(ui_command_rules_test zelmarc)
if(TARGET zelmar_recordset_templates)
  add_dependencies(ui_session_opening_test zelmar_recordset_templates)
  add_dependencies(ui_command_rules_test zelmar_recordset_templates)
endif()
# The journal, explain and dry-run commands on an admission site.
zelmar_qtest(ui_journal_commands_test ${CMAKE_CURRENT_LIST_DIR}/journal_commands_test.cpp NEEDS databases)
target_compile_definitions(ui_journal_commands_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(ui_journal_commands_test zelmarc)
if(TARGET zelmar_recordset_templates)
  add_dependencies(ui_journal_commands_test zelmar_recordset_templates)
endif()
