# Fails when a source file of the core includes a header of a layer above its own, so the
# order the architecture promises (docs/architecture.md) is checked on every test run:
#   common < store < session < rules < sync < group, reports;  server beside sync (never
#   including it, nor being included by it);  ui and the programs above all.
# Run as: cmake -DSRC=<repo>/src -P CheckLayers.cmake
set(allowed_common common)
set(allowed_store common store)
set(allowed_session common store session)
set(allowed_rules common store session rules)
set(allowed_sync common store session rules sync)
set(allowed_server common store session rules server)
set(allowed_group common store session rules sync group)
set(allowed_reports common store session rules sync reports)
set(layers common store session rules sync server group reports ui)

# Known debts, each to go away (never to grow): the import still computes the baseline
# scores and takes the image-list lock itself, and reports through the session's view,
# instead of receiving an evaluator, a lock and a message interface from its caller.
set(known_exceptions
  "store/examinee_import.h:session/session_view.h"
  "store/package_import.cpp:rules/score_evaluation.h"
  "store/package_import.cpp:sync/task/office_tasks.h")

set(violations "")
foreach(layer common store session rules sync server group reports)
  file(GLOB_RECURSE files "${SRC}/${layer}/*.h" "${SRC}/${layer}/*.cpp")
  foreach(file ${files})
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
    foreach(line ${includes})
      string(REGEX MATCH "\"([a-z_]+)/" _ "${line}")
      set(target "${CMAKE_MATCH_1}")
      list(FIND layers "${target}" known)
      list(FIND allowed_${layer} "${target}" ok)
      file(RELATIVE_PATH rel "${SRC}" "${file}")
      string(REGEX MATCH "\"([^\"]+)\"" _ "${line}")
      list(FIND known_exceptions "${rel}:${CMAKE_MATCH_1}" excepted)
      if(known GREATER -1 AND ok EQUAL -1 AND excepted EQUAL -1)
        string(STRIP "${line}" line)
        list(APPEND violations "${rel}: ${line}  (${layer} may not include ${target})")
      endif()
    endforeach()
    # The core never pulls in the window library.
    file(STRINGS "${file}" widgets REGEX "^[ \t]*#[ \t]*include[ \t]*<Qt?Widgets")
    if(widgets)
      file(RELATIVE_PATH rel "${SRC}" "${file}")
      list(APPEND violations "${rel}: includes QtWidgets")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
endif()
message(STATUS "Layer order holds")
