# Fails when the code (the core, the command line and the tools) compares or writes an
# examinee state, a track state, a lock flag, a medical conclusion or an audit verdict as a bare
# digit, in SQL text (KSZT <> '3', SET ZT = '2', SDBZ = '1', shjg = '0') or in C++ (KsZt == 5,
# tjjl == QLatin1String("3")): those are written through the names of src/common/states.h, so
# that a reader sees which state is meant and a search for a state finds every use.
# Run as: cmake -DROOT=<repo> -P CheckNamedStates.cmake
set(patterns
  "(KSZT|SDBZ|KSLSCZBZ|task_tag|ZYHG|TJHG|ZYZYTJ|GKLQZ|[^A-Za-z_]ZT) *(=|==|<>|!=|<|>|<=|>=) *'[0-9]'"
  "(KSZT|SDBZ|[^A-Za-z_]ZT) +[Ii][Nn] *\\( *'[0-9]'"
  "(KsZt|TrackState) *(==|!=|<|>|<=|>=) *[0-9]"
  "(\\.|->)KsZt *= *[0-9]"
  "([Tt][Jj][Jj][Ll]|[Ss][Hh][Jj][Gg]|[Kk][Ss][Zz][Tt]|[Ss][Dd][Bb][Zz]) *(==|!=) *(QLatin1String|QStringLiteral|u)? *\\(? *\"[0-9]\""
  "([Ss][Hh][Jj][Gg]|[Tt][Jj][Jj][Ll][Dd][Mm]) *(=|<>|!=) *'[0-9]'")
file(GLOB_RECURSE files "${ROOT}/src/*.h" "${ROOT}/src/*.cpp" "${ROOT}/apps/*.h" "${ROOT}/apps/*.cpp"
  "${ROOT}/tools/*.h" "${ROOT}/tools/*.cpp")
cmake_policy(SET CMP0007 NEW)
set(violations "")
foreach(file ${files})
  foreach(pattern ${patterns})
    file(STRINGS "${file}" hits REGEX "${pattern}")
    foreach(line ${hits})
      file(RELATIVE_PATH rel "${ROOT}" "${file}")
      string(STRIP "${line}" line)
      string(APPEND violations "${rel}: ${line}\n")
    endforeach()
  endforeach()
endforeach()
if(violations)
  message(FATAL_ERROR "States written as bare digits (use src/common/states.h):\n${violations}")
endif()
