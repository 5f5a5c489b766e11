# States and flags are written by name in the core, the command line and the tools, never as
# bare digits.
add_test(NAME named_states COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}
  -P ${CMAKE_SOURCE_DIR}/cmake/CheckNamedStates.cmake)
