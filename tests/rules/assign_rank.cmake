zelmar_gtest(assign_rank_test
  ${CMAKE_CURRENT_LIST_DIR}/assign_rank_test.cpp
)
target_include_directories(assign_rank_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session)
if(TARGET zelmar_databases)
  add_dependencies(assign_rank_test zelmar_databases)
endif()
