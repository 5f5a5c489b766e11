# The examinee list of a 100,000-examinee track printed to PDF beside a plain drawing loop.
zelmar_benchmark(report_bench ${CMAKE_CURRENT_LIST_DIR}/report_bench.cpp)
target_link_libraries(report_bench PRIVATE zelmar_bench_support)
if(TARGET zelmar_databases)
  add_dependencies(report_bench zelmar_databases zelmar_report_layouts)
endif()
