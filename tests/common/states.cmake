# States and flags are written by name in the core, never as bare digits.
add_test(NAME named_states COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src
  -P ${CMAKE_SOURCE_DIR}/cmake/CheckNamedStates.cmake)
