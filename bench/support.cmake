# Set-up shared by the benchmarks (template databases, a generated track).
add_library(zelmar_bench_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/generated_track.h
  ${CMAKE_CURRENT_LIST_DIR}/support/generated_track.cpp)
target_link_libraries(zelmar_bench_support PUBLIC zelmar_core)
target_include_directories(zelmar_bench_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(zelmar_bench_support PRIVATE ZELMAR_BENCH_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
zelmar_warnings(zelmar_bench_support)
