# The print-layout window of the printed examinee list ("打印投档单...").
target_sources(zelmar_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/print_adjust_form.h ${CMAKE_CURRENT_LIST_DIR}/print_adjust_form.cpp
)
