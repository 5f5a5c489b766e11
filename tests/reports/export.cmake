# The exports of the examinee files, read back through the project's own dBase reader,
# shapelib, python3-dbfread and python3-openpyxl.
zelmar_gtest(reports_export_test
  ${CMAKE_CURRENT_LIST_DIR}/export_test.cpp
  NEEDS databases session_fixtures
)
