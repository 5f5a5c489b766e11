zelmar_gtest(assign_test
  ${CMAKE_CURRENT_LIST_DIR}/assign_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assign_fixture.h
)
target_include_directories(assign_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session)
if(TARGET zelmar_databases)
  add_dependencies(assign_test zelmar_databases)
endif()
zelmar_gtest(assign_property_test
  ${CMAKE_CURRENT_LIST_DIR}/assign_property_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assign_fixture.h
)
target_include_directories(assign_property_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../session)
if(TARGET zelmar_databases)
  add_dependencies(assign_property_test zelmar_databases)
endif()
