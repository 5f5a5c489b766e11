# The stand-in provincial office: a library (so that tests can run it in-process) and the
# zelmarc-office program.
add_library(zelmar_office STATIC)
target_include_directories(zelmar_office PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(zelmar_office PUBLIC zelmar_core zelmar_relvox)
zelmar_warnings(zelmar_office)
target_sources(zelmar_office PRIVATE ${CMAKE_CURRENT_LIST_DIR}/office_province.h)
include(${CMAKE_CURRENT_LIST_DIR}/province/province.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/server/server.cmake OPTIONAL)

add_executable(zelmarc-office
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/generate_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deliver_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/season_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/requests_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mail_command.cpp)
target_link_libraries(zelmarc-office PRIVATE zelmar_office)
zelmar_warnings(zelmarc-office)
