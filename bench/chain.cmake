zelmar_benchmark(chain_bench ${CMAKE_CURRENT_LIST_DIR}/chain_bench.cpp)
target_compile_definitions(chain_bench PRIVATE ZELMAR_BENCH_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
target_link_libraries(chain_bench PRIVATE zelmar_relvox zelmar_office_server zelmar_office)
