# zelmarc mail against the stand-in office on loopback.
zelmar_gtest(office_mail_command_test ${CMAKE_CURRENT_LIST_DIR}/mail_command_test.cpp ${CMAKE_CURRENT_LIST_DIR}/office_fixture.h NEEDS databases office)
target_compile_definitions(office_mail_command_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_mail_command_test zelmarc)
if(TARGET zelmar_recordset_templates)
  add_dependencies(office_mail_command_test zelmar_recordset_templates)
endif()
