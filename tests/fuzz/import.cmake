zelmar_fuzzer(fuzz_dbf fuzz_import.cpp fuzz_import.h)
zelmar_fuzzer(fuzz_xlsx fuzz_import.cpp fuzz_import.h)
if(TARGET fuzz_xlsx)
  target_compile_definitions(fuzz_xlsx PRIVATE ZELMAR_FUZZ_XLSX)
endif()
zelmar_fuzzer(fuzz_xls fuzz_import.cpp fuzz_import.h)
if(TARGET fuzz_xls)
  target_compile_definitions(fuzz_xls PRIVATE ZELMAR_FUZZ_XLS)
endif()

zelmar_gtest(import_regression_test import_regression_test.cpp fuzz_import.cpp fuzz_import.h)
target_compile_definitions(import_regression_test PRIVATE ZELMAR_IMPORT_FUZZ_NO_MAIN
  ZELMAR_IMPORT_CORPUS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/corpus")
