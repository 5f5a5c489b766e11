# Warnings for the project's own targets; third-party headers come in as system includes.
function(zelmar_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# What a test needs besides the core, by keyword (see zelmar_gtest below):
#   databases      the template databases generated at build (program folder)
#   templates      the recordset templates generated at build (program folder)
#   pages          the detail page templates written at build (program folder)
#   office         the stand-in office in-process (generated provinces, packages)
#   office_server  the stand-in office's server side of the office link
#   relvox         the office link client library
#   session_fixtures  the shared fixtures of tests/session (track and session fixtures)
#   qt_test        Qt Test helpers (QSignalSpy, QAbstractItemModelTester) in a GoogleTest
#   gui            Qt Gui (images, fonts) in a core test
function(_zelmar_test_needs target)
  foreach(need ${ARGN})
    if(need STREQUAL "databases")
      if(TARGET zelmar_databases)
        add_dependencies(${target} zelmar_databases)
      endif()
    elseif(need STREQUAL "templates")
      if(TARGET zelmar_recordset_templates)
        add_dependencies(${target} zelmar_recordset_templates)
      endif()
    elseif(need STREQUAL "pages")
      if(TARGET zelmar_detail_pages)
        add_dependencies(${target} zelmar_detail_pages)
      endif()
    elseif(need STREQUAL "office")
      target_link_libraries(${target} PRIVATE zelmar_office)
    elseif(need STREQUAL "office_server")
      target_link_libraries(${target} PRIVATE zelmar_office_server)
    elseif(need STREQUAL "relvox")
      target_link_libraries(${target} PRIVATE zelmar_relvox)
    elseif(need STREQUAL "session_fixtures")
      target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/session)
    elseif(need STREQUAL "qt_test")
      target_link_libraries(${target} PRIVATE Qt6::Test)
    elseif(need STREQUAL "gui")
      target_link_libraries(${target} PRIVATE Qt6::Gui)
    else()
      message(FATAL_ERROR "${target}: unknown test need '${need}'")
    endif()
  endforeach()
endfunction()

# zelmar_gtest(NAME src1.cpp src2.cpp ... [NEEDS need ...]): one GoogleTest executable over
# the core, in one call, e.g. zelmar_gtest(store_import_test import_test.cpp NEEDS databases office).
function(zelmar_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NEEDS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE zelmar_core zelmar_test_main GTest::gtest)
  zelmar_warnings(${name})
  _zelmar_test_needs(${name} ${arg_NEEDS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The folders the tests need reach them through the test main (tests/support).
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()

# zelmar_qtest(NAME src.cpp ... [NEEDS need ...]): one Qt Test executable for windows, run
# offscreen.
function(zelmar_qtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "NEEDS")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE zelmar_ui zelmar_core Qt6::Test)
  zelmar_warnings(${name})
  _zelmar_test_needs(${name} ${arg_NEEDS})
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
