# The examinee detail page templates and "NoImage.htm", kept here as UTF-8 and written into
# the program folder as UTF-16LE with a byte-order mark.
set(_page_names bmxx.htm cjzyxx.htm tjxx.htm NoImage.htm)
set(_page_sources)
set(_page_outputs)
foreach(_name IN LISTS _page_names)
  list(APPEND _page_sources ${CMAKE_CURRENT_SOURCE_DIR}/pages/${_name})
  list(APPEND _page_outputs ${ZELMAR_PROGRAM_DIR}/${_name})
endforeach()
add_custom_command(
  OUTPUT ${_page_outputs}
  COMMAND zelmar_mkpages ${ZELMAR_PROGRAM_DIR} ${_page_sources}
  DEPENDS zelmar_mkpages ${_page_sources}
  COMMENT "Writing the detail page templates"
  VERBATIM)
add_custom_target(zelmar_detail_pages ALL DEPENDS ${_page_outputs})
