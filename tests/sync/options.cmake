# The settings of the options dialog.
zelmar_gtest(sync_options_test
  ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../session/track_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/../session/session_fixture.h
  NEEDS databases
)
