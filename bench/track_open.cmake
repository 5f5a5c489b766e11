zelmar_benchmark(track_open_bench ${CMAKE_CURRENT_LIST_DIR}/track_open_bench.cpp)
target_compile_definitions(track_open_bench PRIVATE ZELMAR_BENCH_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
