# Where zelmarc takes the office password from.
zelmar_gtest(office_password_sources_test ${CMAKE_CURRENT_LIST_DIR}/password_sources_test.cpp NEEDS relvox office_server)
target_compile_definitions(office_password_sources_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_password_sources_test zelmarc)
