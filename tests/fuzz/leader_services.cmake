# A member connection served by the leader's real member services over a small data tree.
zelmar_fuzzer(fuzz_leader_services ${CMAKE_CURRENT_LIST_DIR}/fuzz_leader_services.cpp)
