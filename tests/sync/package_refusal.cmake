# A refused examinee-file package as the query chain and the repair meet it.
zelmar_gtest(sync_package_refusal_test
  ${CMAKE_CURRENT_LIST_DIR}/package_refusal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_fixture.h
)
target_link_libraries(sync_package_refusal_test PRIVATE zelmar_office)
if(TARGET zelmar_databases)
  add_dependencies(sync_package_refusal_test zelmar_databases)
endif()
