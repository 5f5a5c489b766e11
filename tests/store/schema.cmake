zelmar_gtest(store_schema_test ${CMAKE_CURRENT_LIST_DIR}/schema_test.cpp NEEDS databases)
# The test opens the generated template databases in the program folder: ZELMAR_PROGRAM_DIR
# from the environment, else the folder of this build.
target_compile_definitions(store_schema_test PRIVATE ZELMAR_BUILD_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
