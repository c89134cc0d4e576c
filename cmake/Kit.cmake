# The connection kit is build material, never a run-time setting. ORVANE_KIT
# names a CMake file that sets the kit's values; the default is the lab's test
# kit so a plain build can run the demo and the tests. A release build points
# ORVANE_KIT at the operator's file outside this tree, or sets it empty to
# build without a kit (such a build refuses to start).

set(ORVANE_KIT "${PROJECT_SOURCE_DIR}/lab/kit/lab-kit.cmake" CACHE FILEPATH
    "CMake file that sets the connection kit (empty: no kit)")
set(ORVANE_VERSION "${PROJECT_VERSION}+1" CACHE STRING "Service version")
set(ORVANE_BUILD_ID "" CACHE STRING "Build id (default: the short source revision)")

set(ORVANE_NETWORK_ID "")
set(ORVANE_API_BASE "")
set(ORVANE_TRUST_ROOTS "")
set(ORVANE_TENANT_SEED_SHARES "")
if(ORVANE_KIT)
  if(NOT EXISTS "${ORVANE_KIT}")
    message(FATAL_ERROR "ORVANE_KIT names ${ORVANE_KIT}, which does not exist")
  endif()
  include("${ORVANE_KIT}")
endif()

if(NOT ORVANE_BUILD_ID)
  execute_process(COMMAND git rev-parse --short=7 HEAD
                  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                  OUTPUT_VARIABLE ORVANE_BUILD_ID OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
  if(NOT ORVANE_BUILD_ID)
    set(ORVANE_BUILD_ID "unknown")
  endif()
endif()

# Lists become C++ initializer lists of string literals.
function(_orvane_cxx_strings out)
  set(items "")
  foreach(value IN LISTS ARGN)
    string(APPEND items "\"${value}\", ")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()
_orvane_cxx_strings(ORVANE_TRUST_ROOTS_CXX ${ORVANE_TRUST_ROOTS})
_orvane_cxx_strings(ORVANE_TENANT_SEED_SHARES_CXX ${ORVANE_TENANT_SEED_SHARES})
