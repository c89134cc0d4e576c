# One way to declare a package library, a program and a unit test, so every
# target gets the same language level and warnings.

set(ORVANE_WARNINGS -Wall -Wextra -Werror)

# orvane_library(<name> SOURCES ... DEPS ...) defines the target orvane_<name>;
# headers are included as "<package>/<file>.h" from service/.
function(orvane_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(orvane_${name} STATIC ${ARG_SOURCES})
  target_include_directories(orvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/service)
  target_compile_options(orvane_${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(orvane_${name} PUBLIC ${ARG_DEPS})
endfunction()

# The service's programs carry the part of the C++ runtime they use instead
# of loading libstdc++.so: the shared library's relocations and symbol
# tables alone keep over a mebibyte resident in a daemon whose idle size is
# a goal. Safe because no C++ library is loaded beside them (fmt is used
# header-only, ORVANE_FMT). Sanitizer and fuzz builds keep the shared
# runtime their tools expect.
if(NOT ORVANE_SANITIZE AND NOT ORVANE_FUZZ)
  set(ORVANE_PROGRAM_LINK_OPTIONS -static-libstdc++)
  set(ORVANE_FMT fmt::fmt-header-only)
else()
  set(ORVANE_FMT fmt::fmt)
endif()

function(orvane_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_options(${name} PRIVATE ${ORVANE_PROGRAM_LINK_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORVANE_FUZZ_TARGETS ${name})
endfunction()

# orvane_test(<name> SOURCES ... DEPS ... [LABELS ...]) builds a GoogleTest
# binary and registers it with ctest (label "unit" unless told otherwise).
function(orvane_test name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT})
endfunction()

# orvane_fuzz(<name> SOURCES ... DEPS ...) builds a libFuzzer target when
# ORVANE_FUZZ is on (the "fuzz" preset, clang); scripts/fuzz builds the ones
# listed in fuzz-targets.txt of the build and runs each briefly over its seed
# corpus in fuzz/<name>/ next to the sources.
function(orvane_fuzz name)
  if(NOT ORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORVANE_FUZZ_TARGETS ${name})
endfunction()
