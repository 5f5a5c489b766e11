add_executable(zelmar_mkpages ${CMAKE_CURRENT_SOURCE_DIR}/mkpages/main.cpp)
target_link_libraries(zelmar_mkpages PRIVATE Qt6::Core)
zelmar_warnings(zelmar_mkpages)
set_target_properties(zelmar_mkpages PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
