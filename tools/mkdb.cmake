# zelmar_mkdb: builds the template databases from the SQL scripts under data/ at build time.
# It is a build tool, not part of the programs, so it stays out of the program folder.
add_executable(zelmar_mkdb ${CMAKE_CURRENT_LIST_DIR}/mkdb/main.cpp)
target_link_libraries(zelmar_mkdb PRIVATE PkgConfig::SQLITE3)
zelmar_warnings(zelmar_mkdb)
set_target_properties(zelmar_mkdb PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
