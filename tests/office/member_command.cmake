# zelmarc member on a leader's user folder initialised from the stand-in office.
zelmar_gtest(office_member_command_test ${CMAKE_CURRENT_LIST_DIR}/member_command_test.cpp NEEDS databases office)
target_compile_definitions(office_member_command_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_member_command_test zelmarc)
