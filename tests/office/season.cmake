# A whole season headless: the zelmarc season command against the stand-in office.
zelmar_gtest(office_season_test ${CMAKE_CURRENT_LIST_DIR}/season_test.cpp ${CMAKE_CURRENT_LIST_DIR}/office_fixture.h NEEDS databases office)
target_compile_definitions(office_season_test PRIVATE ZELMARC_PROGRAM="$<TARGET_FILE:zelmarc>")
add_dependencies(office_season_test zelmarc)
if(TARGET zelmar_recordset_templates)
  add_dependencies(office_season_test zelmar_recordset_templates)
endif()
