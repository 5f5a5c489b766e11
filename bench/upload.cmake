zelmar_benchmark(upload_bench ${CMAKE_CURRENT_LIST_DIR}/upload_bench.cpp)
target_compile_definitions(upload_bench PRIVATE ZELMAR_BENCH_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
