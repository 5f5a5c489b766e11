# Special scores and results imported from a table over a small track.
zelmar_gtest(sync_table_import_test
  ${CMAKE_CURRENT_LIST_DIR}/table_import_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../session/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/../session/session_fixture.h
  NEEDS databases
)
