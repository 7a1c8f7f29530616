# Run at build time (cmake -P) before the application library compiles:
# fails when a file of App/ includes a header of the core's server, database,
# engine, sync-folder or older-task folders that is not on the facade list.
# The windows reach those only through the session facade, the sync
# controller and the records they hand out, so that the insides of those
# layers can change without the windows.
#
# Takes NIMBRA_SOURCE_LIST (a file naming the App/ sources, one per line),
# NIMBRA_CORE_DIR, NIMBRA_FACADE (a ;-list of header names) and NIMBRA_STAMP.
cmake_minimum_required(VERSION 3.20)
file(STRINGS "${NIMBRA_SOURCE_LIST}" sources)
file(GLOB_RECURSE lower_headers "${NIMBRA_CORE_DIR}/server/*.h" "${NIMBRA_CORE_DIR}/database/*.h"
  "${NIMBRA_CORE_DIR}/engine/*.h" "${NIMBRA_CORE_DIR}/SyncDisk/*.h" "${NIMBRA_CORE_DIR}/legacy_task/*.h")
set(forbidden "")
foreach(header ${lower_headers})
  get_filename_component(name "${header}" NAME)
  if(NOT name IN_LIST NIMBRA_FACADE)
    list(APPEND forbidden "${name}")
  endif()
endforeach()

set(offences "")
foreach(source ${sources})
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" included "${line}")
    get_filename_component(name "${included}" NAME)
    if(name IN_LIST forbidden)
      list(APPEND offences "${source}: ${name}")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " listed)
  message(FATAL_ERROR "App/ includes core headers outside the facade list "
    "(docs/ARCHITECTURE.md, \"What the windows may include\"):\n  ${listed}")
endif()
file(TOUCH "${NIMBRA_STAMP}")
