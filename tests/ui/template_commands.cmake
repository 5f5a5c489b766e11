# The major template and restriction-class commands on an admission site.
zelmar_qtest(ui_template_commands_test ${CMAKE_CURRENT_LIST_DIR}/template_commands_test.cpp NEEDS databases)
target_compile_definitions(ui_template_commands_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(ui_template_commands_test zelmarc)
if(TARGET zelmar_recordset_templates)
  add_dependencies(ui_template_commands_test zelmar_recordset_templates)
endif()
