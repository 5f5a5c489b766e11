# The printed reports: layouts read from the file beside the programs, painted with QPainter on
# any paged device (PDF files here, printers from the windows).
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/report_layout.h ${CMAKE_CURRENT_LIST_DIR}/report_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdf_text_map.h ${CMAKE_CURRENT_LIST_DIR}/pdf_text_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_renderer.h ${CMAKE_CURRENT_LIST_DIR}/report_renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_jobs.h ${CMAKE_CURRENT_LIST_DIR}/report_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/examinee_list_rows.h ${CMAKE_CURRENT_LIST_DIR}/examinee_list_rows.cpp
)
target_link_libraries(zelmar_core PUBLIC Qt6::Gui)
