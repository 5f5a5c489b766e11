zelmar_fuzzer(fuzz_recordset fuzz_recordset.cpp)

zelmar_gtest(recordset_regression_test ${CMAKE_CURRENT_SOURCE_DIR}/../common/recordset_regression_test.cpp
  fuzz_recordset.cpp)
target_compile_definitions(recordset_regression_test PRIVATE ZELMAR_RECORDSET_FUZZ_NO_MAIN
  ZELMAR_RECORDSET_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/corpus/recordset")
