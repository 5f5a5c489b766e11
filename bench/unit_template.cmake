# The delivery-unit template editor: a save with its recomputation beside CalcBaselineScore
# alone, and the window opened over 1,000 units.
zelmar_benchmark(unit_template_bench ${CMAKE_CURRENT_LIST_DIR}/unit_template_bench.cpp)
target_link_libraries(unit_template_bench PRIVATE zelmar_ui zelmar_bench_support zelmar_bench_widgets_main)
if(TARGET zelmar_databases)
  add_dependencies(unit_template_bench zelmar_databases)
endif()
