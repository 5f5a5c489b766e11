zelmar_fuzzer(fuzz_zip fuzz_zip.cpp fuzz_zip.h)

zelmar_gtest(zip_regression_test zip_regression_test.cpp fuzz_zip.cpp fuzz_zip.h)
target_compile_definitions(zip_regression_test PRIVATE ZELMAR_ZIP_FUZZ_NO_MAIN
  ZELMAR_ZIP_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/corpus/zip")
