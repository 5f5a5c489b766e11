# The office link client and its wire format (shared with the stand-in office's server).
target_sources(zelmar_relvox PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/office_link_protocol.h
  ${CMAKE_CURRENT_LIST_DIR}/office_link_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relvox_client.h
  ${CMAKE_CURRENT_LIST_DIR}/relvox_client.cpp)
