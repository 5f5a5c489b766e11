# The expression compiler: a libFuzzer target (ZELMAR_FUZZ=ON) and the replay of its kept inputs.
zelmar_fuzzer(fuzz_expression ${CMAKE_CURRENT_LIST_DIR}/fuzz_expression.cpp)
zelmar_gtest(expression_regression_test ${CMAKE_CURRENT_LIST_DIR}/expression_regression_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fuzz_expression.cpp)
target_compile_definitions(expression_regression_test PRIVATE ZELMAR_EXPRESSION_FUZZ_NO_MAIN
  ZELMAR_EXPRESSION_CORPUS_DIR="${CMAKE_CURRENT_LIST_DIR}/corpus/expression")
