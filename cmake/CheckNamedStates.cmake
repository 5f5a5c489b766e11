# Fails when the core compares or writes an examinee state, a track state or a lock flag as a
# bare digit, in SQL text (KSZT <> '3', SET ZT = '2', SDBZ = '1') or in C++ (KsZt == 5): those
# are written through the names of src/common/states.h, so that a reader sees which state is
# meant and a search for a state finds every use.
# Run as: cmake -DSRC=<repo>/src -P CheckNamedStates.cmake
set(patterns
  "(KSZT|SDBZ|KSLSCZBZ|task_tag|ZYHG|TJHG|ZYZYTJ|GKLQZ|[^A-Za-z_]ZT) *(=|==|<>|!=|<|>|<=|>=) *'[0-9]'"
  "(KSZT|SDBZ|[^A-Za-z_]ZT) +[Ii][Nn] *\\( *'[0-9]'"
  "(KsZt|TrackState) *(==|!=|<|>|<=|>=) *[0-9]"
  "(\\.|->)KsZt *= *[0-9]")
file(GLOB_RECURSE files "${SRC}/*.h" "${SRC}/*.cpp")
cmake_policy(SET CMP0007 NEW)
set(violations "")
foreach(file ${files})
  foreach(pattern ${patterns})
    file(STRINGS "${file}" hits REGEX "${pattern}")
    foreach(line ${hits})
      file(RELATIVE_PATH rel "${SRC}" "${file}")
      string(STRIP "${line}" line)
      string(APPEND violations "${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "States written as bare digits (use src/common/states.h):\n${violations}")
endif()
