# The help pages and their catalogue, copied into the "help" folder beside the programs.
file(GLOB _help_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/help/*)
set(_help_outputs)
foreach(_source IN LISTS _help_sources)
  get_filename_component(_name ${_source} NAME)
  set(_output ${ZELMAR_PROGRAM_DIR}/help/${_name})
  add_custom_command(
    OUTPUT ${_output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELMAR_PROGRAM_DIR}/help
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_source} ${_output}
    DEPENDS ${_source}
    VERBATIM)
  list(APPEND _help_outputs ${_output})
endforeach()
add_custom_target(zelmar_help ALL DEPENDS ${_help_outputs})
