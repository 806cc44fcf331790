# Project-wide warning flags, applied to our own targets through qv_target_defaults().
#
# A folder that builds clean under the full set (-Wall -Wextra -Wshadow, unused parameters
# included) says so with set(QV_STRICT_WARNINGS ON) before it declares its targets; the others keep
# the older set until they are cleaned.
option(QV_WARNINGS_AS_ERRORS "Treat compiler warnings in our own targets as errors" OFF)

function(qv_target_defaults target)
  if(QV_STRICT_WARNINGS)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  endif()
  if(QV_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Adds a GoogleTest executable linked against the given libraries and registers its cases with CTest.
function(qv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  qv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}")
endfunction()
