# Fails when a C++ file of the project is not formatted as .clang-format says.
# Run as: cmake -DROOT=<repo> -DCLANG_FORMAT=<clang-format> -P CheckFormat.cmake
set(files "")
foreach(dir src apps tools tests bench)
  file(GLOB_RECURSE found "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
  list(APPEND files ${found})
endforeach()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${files}
  WORKING_DIRECTORY "${ROOT}" RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Files not formatted (run clang-format -i on them):\n${errors}")
endif()
