# The examinee detail window, the major state panel and the field layout page.
target_link_libraries(zelmar_ui PUBLIC Qt6::PrintSupport)
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/detail_form.h ${CMAKE_CURRENT_LIST_DIR}/detail_form.cpp
)
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/major_state_form.h ${CMAKE_CURRENT_LIST_DIR}/major_state_form.cpp
)
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/field_layout_page.h ${CMAKE_CURRENT_LIST_DIR}/field_layout_page.cpp
)
