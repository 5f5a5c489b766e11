# The three template databases beside the programs, generated from the schema and seed
# scripts. Each is rebuilt when one of its scripts (or the generator) changes.
set(ZELMAR_SQL_DIR ${CMAKE_CURRENT_LIST_DIR})

set(ZELMAR_TEMPLATE_DATABASES)
function(zelmar_template_database name)
  set(output ${ZELMAR_PROGRAM_DIR}/${name})
  add_custom_command(
    OUTPUT ${output}
    COMMAND zelmar_mkdb ${output} ${ARGN}
    DEPENDS zelmar_mkdb ${ARGN}
    COMMENT "Generating template database ${name}"
    VERBATIM)
  set(ZELMAR_TEMPLATE_DATABASES ${ZELMAR_TEMPLATE_DATABASES} ${output} PARENT_SCOPE)
endfunction()

zelmar_template_database(ZelmarCUniv.mdb
  ${ZELMAR_SQL_DIR}/schema/univ.sql ${ZELMAR_SQL_DIR}/seed/univ.sql)
zelmar_template_database(ZelmarCUnivShare.mdb
  ${ZELMAR_SQL_DIR}/schema/univ_share.sql ${ZELMAR_SQL_DIR}/seed/univ_share.sql)
zelmar_template_database(ZelmarCCommon.mdb
  ${ZELMAR_SQL_DIR}/schema/common.sql ${ZELMAR_SQL_DIR}/seed/common.sql)

add_custom_target(zelmar_databases ALL DEPENDS ${ZELMAR_TEMPLATE_DATABASES})
