# zelmarc detail --fetch against the stand-in office.
zelmar_gtest(office_detail_command_test ${CMAKE_CURRENT_LIST_DIR}/detail_command_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/office_fixture.h NEEDS databases office pages)
target_compile_definitions(office_detail_command_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_detail_command_test zelmarc)
if(TARGET zelmar_recordset_templates)
  add_dependencies(office_detail_command_test zelmar_recordset_templates)
endif()
