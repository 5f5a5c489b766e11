# The admission menu's office actions over the network module, and the library update action.
target_sources(zelmar_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/office_actions.h ${CMAKE_CURRENT_LIST_DIR}/office_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/library_request.cpp
)
