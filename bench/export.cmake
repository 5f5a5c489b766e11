# The export of a 100,000-examinee track as dBase tables and a workbook, beside the plainest
# shapelib and libxlsxwriter loops, and the grid's texts.
zelmar_benchmark(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(export_bench PRIVATE zelmar_bench_support)
if(TARGET zelmar_databases)
  add_dependencies(export_bench zelmar_databases)
endif()
