zelmar_gtest(session_print_layout_test
  ${CMAKE_CURRENT_LIST_DIR}/print_layout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/session_fixture.h
  NEEDS databases
)
