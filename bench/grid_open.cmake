# From an initialised database to a painted grid of a 100,000-examinee track, in the window.
zelmar_benchmark(grid_open_bench ${CMAKE_CURRENT_LIST_DIR}/grid_open_bench.cpp)
target_link_libraries(grid_open_bench PRIVATE zelmar_ui)
target_link_libraries(grid_open_bench PRIVATE zelmar_bench_support zelmar_bench_widgets_main)
if(TARGET zelmar_databases)
  add_dependencies(grid_open_bench zelmar_databases)
endif()
