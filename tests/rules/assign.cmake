zelmar_gtest(assign_test
  ${CMAKE_CURRENT_LIST_DIR}/assign_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assign_fixture.h
  NEEDS databases session_fixtures
)
zelmar_gtest(assign_property_test
  ${CMAKE_CURRENT_LIST_DIR}/assign_property_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/assign_fixture.h
  NEEDS databases session_fixtures
)
# Why the assignment passed examinees over, and the explanation of one examinee.
zelmar_gtest(assign_reasons_test ${CMAKE_CURRENT_LIST_DIR}/assign_reasons_test.cpp ${CMAKE_CURRENT_LIST_DIR}/assign_fixture.h NEEDS databases session_fixtures)
# The dry run of the assignment against the real run after it.
zelmar_gtest(assign_dry_run_test ${CMAKE_CURRENT_LIST_DIR}/assign_dry_run_test.cpp ${CMAKE_CURRENT_LIST_DIR}/assign_fixture.h NEEDS databases session_fixtures)
