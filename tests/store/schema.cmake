zelmar_gtest(store_schema_test ${CMAKE_CURRENT_LIST_DIR}/schema_test.cpp)
# The test opens the generated template databases in the program folder: ZELMAR_PROGRAM_DIR
# from the environment, else the folder of this build.
target_compile_definitions(store_schema_test PRIVATE ZELMAR_BUILD_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
if(TARGET zelmar_databases)
  add_dependencies(store_schema_test zelmar_databases)
endif()
