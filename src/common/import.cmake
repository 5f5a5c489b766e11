# Readers of dBase tables and workbooks for the file imports.
pkg_check_modules(SHAPELIB REQUIRED IMPORTED_TARGET GLOBAL shapelib)
pkg_check_modules(FREEXL REQUIRED IMPORTED_TARGET GLOBAL freexl)
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/import_source.h ${CMAKE_CURRENT_LIST_DIR}/import_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/import_sheet.h
  ${CMAKE_CURRENT_LIST_DIR}/field_selection.h ${CMAKE_CURRENT_LIST_DIR}/field_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbf_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xls_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xls_date_cells.h ${CMAKE_CURRENT_LIST_DIR}/xls_date_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xlsx_reader.cpp
)
target_link_libraries(zelmar_core PUBLIC PkgConfig::SHAPELIB PkgConfig::FREEXL)
