zelmar_benchmark(import_bench import_bench.cpp)
target_link_libraries(import_bench PRIVATE zelmar_office)
target_compile_definitions(import_bench PRIVATE ZELMAR_BENCH_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
