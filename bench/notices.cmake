# Admission notices of a 100,000-examinee track as ODT and PDF, beside the raw read of the rows.
zelmar_benchmark(notices_bench ${CMAKE_CURRENT_LIST_DIR}/notices_bench.cpp)
target_link_libraries(notices_bench PRIVATE zelmar_bench_support)
target_compile_definitions(notices_bench PRIVATE
  ZELMAR_NOTICE_TEMPLATE="${PROJECT_SOURCE_DIR}/data/notices/notice_template.html")
if(TARGET zelmar_databases)
  add_dependencies(notices_bench zelmar_databases)
endif()
