# A refused examinee-file package as the query chain and the repair meet it.
zelmar_gtest(sync_package_refusal_test
  ${CMAKE_CURRENT_LIST_DIR}/package_refusal_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_fixture.h
  NEEDS databases office
)
