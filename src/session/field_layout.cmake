# The examinee field layout editor's lists and their writing back.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/field_layout.h ${CMAKE_CURRENT_LIST_DIR}/field_layout.cpp
)
# The print layout editor of the examinee list ("打印宽度设置").
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/print_layout.h ${CMAKE_CURRENT_LIST_DIR}/print_layout.cpp
)
