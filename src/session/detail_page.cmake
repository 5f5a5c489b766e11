# The examinee detail page without its window: the template language and the page generator.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/detail_template.h ${CMAKE_CURRENT_LIST_DIR}/detail_template.cpp
  ${CMAKE_CURRENT_LIST_DIR}/detail_page.h ${CMAKE_CURRENT_LIST_DIR}/detail_page.cpp
)
