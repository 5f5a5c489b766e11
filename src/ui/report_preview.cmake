# The preview of a printed report, over Qt's print preview.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/report_preview.h ${CMAKE_CURRENT_LIST_DIR}/report_preview.cpp
)
target_link_libraries(zelmar_ui PUBLIC Qt6::PrintSupport)
