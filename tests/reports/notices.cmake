# The admission notices and address labels, read back from their ODT and PDF files.
zelmar_gtest(reports_notices_test
  ${CMAKE_CURRENT_LIST_DIR}/notices_test.cpp
  NEEDS databases session_fixtures gui
)
