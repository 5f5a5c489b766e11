# The leader server under 50 members and a stream of malformed frames, their user-state
# polling, and a 64 MB download through the whole service against raw DES-CBC.
zelmar_benchmark(leader_server_bench ${CMAKE_CURRENT_LIST_DIR}/leader_server_bench.cpp)
target_include_directories(leader_server_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(leader_server_bench PRIVATE zelmar_bench_main)
