# The guard home the tests run with (TESSARYN_HOME): STEP=set-up empties it before them (a folder
# left by an earlier run included); STEP=check fails when any test, or a tool one ran, left anything
# in it. Run as cmake -DGUARD=<folder> -DSTEP=<step> -P HomeGuard.cmake.
if(STEP STREQUAL "set-up")
  file(REMOVE_RECURSE "${GUARD}")
  file(MAKE_DIRECTORY "${GUARD}")
elseif(STEP STREQUAL "check")
  file(GLOB_RECURSE found LIST_DIRECTORIES true "${GUARD}/*")
  if(found)
    list(LENGTH found count)
    list(SUBLIST found 0 10 shown)
    string(REPLACE ";" "\n  " shown "${shown}")
    message(FATAL_ERROR "${count} files and folders were written into the home of the environment "
                        "(TESSARYN_HOME=${GUARD}), which tests and tools must leave alone:\n  ${shown}")
  endif()
  message(STATUS "the home of the environment is untouched: ${GUARD}")
else()
  message(FATAL_ERROR "HomeGuard.cmake: STEP is set-up or check, not '${STEP}'")
endif()
