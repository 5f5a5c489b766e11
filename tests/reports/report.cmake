# The printed reports, read back from their PDF files with pdftotext.
zelmar_gtest(reports_report_test
  ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp
  NEEDS databases session_fixtures gui
)
if(TARGET zelmar_report_layouts)
  add_dependencies(reports_report_test zelmar_report_layouts)
endif()
