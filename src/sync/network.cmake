# The network data module: query chain, timers, repair and result upload with its intent.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/query_chain.h ${CMAKE_CURRENT_LIST_DIR}/query_chain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_upload.h ${CMAKE_CURRENT_LIST_DIR}/result_upload.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_intent.h ${CMAKE_CURRENT_LIST_DIR}/upload_intent.cpp
)
