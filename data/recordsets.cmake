# Recordset templates beside the programs: the province list and the leader server settings.
set(_templates ${ZELMAR_PROGRAM_DIR}/t_sszt.adtg ${ZELMAR_PROGRAM_DIR}/T_FWQSZ.ADTG)
add_custom_command(
  OUTPUT ${_templates}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELMAR_PROGRAM_DIR}
  COMMAND zelmar_mktemplates ${ZELMAR_PROGRAM_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/templates/provinces.tsv
  DEPENDS zelmar_mktemplates ${CMAKE_CURRENT_SOURCE_DIR}/templates/provinces.tsv
  COMMENT "Writing the recordset templates"
  VERBATIM)
add_custom_target(zelmar_recordset_templates ALL DEPENDS ${_templates})
