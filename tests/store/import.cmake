# The examinee-file import and table maintenance, with the stand-in office in-process.
zelmar_gtest(store_import_test ${CMAKE_CURRENT_LIST_DIR}/import_test.cpp)
target_link_libraries(store_import_test PRIVATE zelmar_office)
if(TARGET zelmar_databases)
  add_dependencies(store_import_test zelmar_databases)
endif()
