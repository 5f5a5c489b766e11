# The layouts of the printed reports, copied beside the programs under the name they read.
set(_report_layouts_source ${CMAKE_CURRENT_SOURCE_DIR}/reports/reports.layout)
set(_report_layouts_output ${ZELMAR_PROGRAM_DIR}/ZelmarReports.layout)
add_custom_command(
  OUTPUT ${_report_layouts_output}
  COMMAND ${CMAKE_COMMAND} -E copy ${_report_layouts_source} ${_report_layouts_output}
  DEPENDS ${_report_layouts_source}
  COMMENT "Copying the report layouts"
  VERBATIM)
add_custom_target(zelmar_report_layouts ALL DEPENDS ${_report_layouts_output})
