zelmar_gtest(session_lists_test
  ${CMAKE_CURRENT_LIST_DIR}/track_lists_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grid_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/session_fixture.h
  NEEDS databases qt_test
)
zelmar_gtest(session_detail_page_test
  ${CMAKE_CURRENT_LIST_DIR}/detail_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/session_fixture.h
  NEEDS databases pages
)
zelmar_gtest(session_major_state_test
  ${CMAKE_CURRENT_LIST_DIR}/major_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/session_fixture.h
  NEEDS databases qt_test
)
