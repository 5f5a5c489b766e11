zelmar_benchmark(baseline_score_bench ${CMAKE_CURRENT_LIST_DIR}/baseline_score_bench.cpp)
target_compile_definitions(baseline_score_bench PRIVATE ZELMAR_BENCH_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
