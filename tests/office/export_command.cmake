# zelmarc export, audit-results and returned over a season's user folder.
zelmar_gtest(office_export_command_test ${CMAKE_CURRENT_LIST_DIR}/export_command_test.cpp NEEDS databases office)
target_compile_definitions(office_export_command_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_export_command_test zelmarc)
