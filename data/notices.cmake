# Ready-made templates of the notices and the address labels, copied into the "notices" folder
# beside the programs, where the notice editor opens templates.
file(GLOB _notice_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/notices/*.html)
set(_notice_outputs)
foreach(_source IN LISTS _notice_sources)
  get_filename_component(_name ${_source} NAME)
  set(_output ${ZELMAR_PROGRAM_DIR}/notices/${_name})
  add_custom_command(
    OUTPUT ${_output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZELMAR_PROGRAM_DIR}/notices
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_source} ${_output}
    DEPENDS ${_source}
    VERBATIM)
  list(APPEND _notice_outputs ${_output})
endforeach()
add_custom_target(zelmar_notice_templates ALL DEPENDS ${_notice_outputs})
