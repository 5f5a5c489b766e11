# A 64 MB download through the leader service codec on loopback, against raw DES-CBC.
zelmar_benchmark(protocol_bench ${CMAKE_CURRENT_LIST_DIR}/protocol_bench.cpp)
target_include_directories(protocol_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/support)
