# The stand-in office's network side (the serve command). A library of its own so that the
# link tests and the benchmark run it over a province of their own making.
add_library(zelmar_office_server STATIC
  ${CMAKE_CURRENT_LIST_DIR}/office_server.h
  ${CMAKE_CURRENT_LIST_DIR}/office_server.cpp)
target_include_directories(zelmar_office_server PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(zelmar_office_server PUBLIC zelmar_relvox)
zelmar_warnings(zelmar_office_server)
target_link_libraries(zelmar_office PUBLIC zelmar_office_server)
