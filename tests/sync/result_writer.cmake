# Audit opinions, roster, archive and the results writer over a small track.
zelmar_gtest(sync_result_writer_test
  ${CMAKE_CURRENT_LIST_DIR}/result_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../session/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/../session/session_fixture.h
  NEEDS databases
)
