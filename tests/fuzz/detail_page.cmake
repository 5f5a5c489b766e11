# The detail page's template parser and renderer: a libFuzzer target (ZELMAR_FUZZ=ON) and the
# replay of its kept inputs.
zelmar_fuzzer(fuzz_detail_page ${CMAKE_CURRENT_LIST_DIR}/fuzz_detail_page.cpp)
zelmar_gtest(detail_page_regression_test ${CMAKE_CURRENT_LIST_DIR}/detail_page_regression_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_detail_page.cpp)
target_compile_definitions(detail_page_regression_test PRIVATE ZELMAR_DETAIL_FUZZ_NO_MAIN
  ZELMAR_DETAIL_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/corpus/detail_page")
