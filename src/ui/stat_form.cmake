# The statistics window, its charts drawn with Qt Charts.
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/stat_form.h ${CMAKE_CURRENT_LIST_DIR}/stat_form.cpp
)
target_link_libraries(zelmar_ui PUBLIC Qt6::Charts)
