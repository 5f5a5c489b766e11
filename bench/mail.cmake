# The mail centre: a fetch of 1,000 mails and a filter change over 10,000, beside plain SQLite.
zelmar_benchmark(mail_bench ${CMAKE_CURRENT_LIST_DIR}/mail_bench.cpp)
target_link_libraries(mail_bench PRIVATE zelmar_bench_support zelmar_bench_main)
if(TARGET zelmar_databases)
  add_dependencies(mail_bench zelmar_databases)
endif()
