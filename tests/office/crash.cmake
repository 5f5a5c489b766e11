# Workstations killed during their exchanges with the stand-in office, then used normally.
zelmar_gtest(office_crash_test ${CMAKE_CURRENT_LIST_DIR}/crash_test.cpp ${CMAKE_CURRENT_LIST_DIR}/office_fixture.h NEEDS databases office)
target_compile_definitions(office_crash_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_crash_test zelmarc)
if(TARGET zelmar_recordset_templates)
  add_dependencies(office_crash_test zelmar_recordset_templates)
endif()
