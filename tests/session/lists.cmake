zelmar_gtest(session_lists_test
  ${CMAKE_CURRENT_LIST_DIR}/track_lists_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/grid_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/session_fixture.h
)
target_link_libraries(session_lists_test PRIVATE Qt6::Test)
if(TARGET zelmar_databases)
  add_dependencies(session_lists_test zelmar_databases)
endif()
