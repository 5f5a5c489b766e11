# zelmarc server run and zelmarc leader against the stand-in office.
zelmar_gtest(office_leader_server_command_test ${CMAKE_CURRENT_LIST_DIR}/leader_server_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office_fixture.h NEEDS databases office)
target_compile_definitions(office_leader_server_command_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_leader_server_command_test zelmarc KvsCASvr)
if(TARGET zelmar_recordset_templates)
  add_dependencies(office_leader_server_command_test zelmar_recordset_templates)
endif()
