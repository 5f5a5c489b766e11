# The major template editor's save, opening (core and window) and rank-code choice, and the
# restriction classes, at 1,000 units, 5,000 majors and 100,000 examinees, beside the evaluations on their own.
zelmar_benchmark(major_templates_bench ${CMAKE_CURRENT_LIST_DIR}/major_templates_bench.cpp)
target_link_libraries(major_templates_bench PRIVATE zelmar_ui zelmar_bench_support zelmar_bench_widgets_main)
if(TARGET zelmar_databases)
  add_dependencies(major_templates_bench zelmar_databases)
endif()
