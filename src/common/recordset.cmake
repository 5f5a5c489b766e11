target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/recordset.h ${CMAKE_CURRENT_LIST_DIR}/recordset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordset_impl.h
  ${CMAKE_CURRENT_LIST_DIR}/recordset_values.h ${CMAKE_CURRENT_LIST_DIR}/recordset_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordset_binding.h ${CMAKE_CURRENT_LIST_DIR}/recordset_binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordset_file.h ${CMAKE_CURRENT_LIST_DIR}/recordset_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recordset_json.h ${CMAKE_CURRENT_LIST_DIR}/recordset_json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_codepage.h ${CMAKE_CURRENT_LIST_DIR}/text_codepage.cpp
)
