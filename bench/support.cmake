# Set-up shared by the benchmarks (template databases, a generated track, the clocks).
add_library(zelmar_bench_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/generated_track.h
  ${CMAKE_CURRENT_LIST_DIR}/support/generated_track.cpp)
target_link_libraries(zelmar_bench_support PUBLIC zelmar_core)
target_include_directories(zelmar_bench_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_compile_definitions(zelmar_bench_support PRIVATE ZELMAR_BENCH_PROGRAM_DIR="${ZELMAR_PROGRAM_DIR}")
zelmar_warnings(zelmar_bench_support)
# The main of the benchmarks that only need a Qt application object around the run.
add_library(zelmar_bench_main STATIC ${CMAKE_CURRENT_LIST_DIR}/support/qt_bench_main.cpp)
target_link_libraries(zelmar_bench_main PUBLIC Qt6::Core benchmark::benchmark)
zelmar_warnings(zelmar_bench_main)
# The main of the benchmarks that open windows (offscreen unless a platform is chosen).
add_library(zelmar_bench_widgets_main STATIC ${CMAKE_CURRENT_LIST_DIR}/support/widgets_bench_main.cpp)
target_link_libraries(zelmar_bench_widgets_main PUBLIC Qt6::Widgets benchmark::benchmark)
zelmar_warnings(zelmar_bench_widgets_main)
