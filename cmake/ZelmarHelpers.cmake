# Warnings for the project's own targets; third-party headers come in as system includes.
function(zelmar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# zelmar_gtest(NAME src1.cpp src2.cpp ...): one GoogleTest executable over the core, one line.
function(zelmar_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zelmar_core zelmar_test_main GTest::gtest)
  zelmar_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The folders the tests need reach them through the test main (tests/support).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# zelmar_qtest(NAME src.cpp ...): one Qt Test executable for windows, run offscreen.
function(zelmar_qtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zelmar_ui zelmar_core Qt6::Test)
  zelmar_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZELMAR_PROGRAM_DIR=${ZELMAR_PROGRAM_DIR}")
endfunction()

# zelmar_fuzzer(NAME src.cpp): a libFuzzer target, built only with ZELMAR_FUZZ.
function(zelmar_fuzzer name)
  if(ZELMAR_FUZZ)
    add_executable(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE zelmar_core)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endif()
endfunction()

# zelmar_benchmark(NAME src.cpp ...): a Google Benchmark program, never run by the tests.
function(zelmar_benchmark name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE zelmar_core benchmark::benchmark)
  zelmar_warnings(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# zelmar_include_pieces(): includes every *.cmake beside the calling CMakeLists.txt in name
# order, so a folder grows by adding a piece file, never by editing a shared list.
macro(zelmar_include_pieces)
  file(GLOB _zelmar_pieces CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _zelmar_pieces)
  foreach(_zelmar_piece IN LISTS _zelmar_pieces)
    include(${_zelmar_piece})
  endforeach()
endmacro()
