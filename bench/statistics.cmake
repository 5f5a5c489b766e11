# The statistics of a 100,000-examinee track beside one hand-written grouped query.
zelmar_benchmark(statistics_bench ${CMAKE_CURRENT_LIST_DIR}/statistics_bench.cpp)
target_link_libraries(statistics_bench PRIVATE zelmar_bench_support)
if(TARGET zelmar_databases)
  add_dependencies(statistics_bench zelmar_databases)
endif()
