# The exports of the examinee files: dBase tables through shapelib, workbooks through
# libxlsxwriter, rows streamed from the admission database.
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET GLOBAL xlsxwriter)
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/export_writers.h ${CMAKE_CURRENT_LIST_DIR}/export_writers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbf_write_hooks.h ${CMAKE_CURRENT_LIST_DIR}/dbf_write_hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_export.h ${CMAKE_CURRENT_LIST_DIR}/examinee_export.cpp
)
target_link_libraries(zelmar_core PUBLIC PkgConfig::XLSXWRITER)
