# The leader's side of a member connection under arbitrary byte streams.
zelmar_fuzzer(fuzz_protocol ${CMAKE_CURRENT_LIST_DIR}/fuzz_protocol.cpp)
