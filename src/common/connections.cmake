# The admission policy of the network servers (the stand-in office and the leader server).
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connection_limiter.h ${CMAKE_CURRENT_LIST_DIR}/connection_limiter.cpp)
