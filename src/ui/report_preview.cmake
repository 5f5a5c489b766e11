# Where a printed report goes (printer, preview, PDF file), its page count while it is made,
# and the preview over Qt's print preview.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/report_preview.h ${CMAKE_CURRENT_LIST_DIR}/report_preview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_output_form.h ${CMAKE_CURRENT_LIST_DIR}/report_output_form.cpp
)
target_link_libraries(zelmar_ui PUBLIC Qt6::PrintSupport)
