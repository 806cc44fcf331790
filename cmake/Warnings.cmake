# Project-wide warning flags, applied to every target of our own through qv_target_defaults():
# -Wall -Wextra -Wshadow, unused parameters included. Third-party code gets none of them; its headers
# come in as SYSTEM include folders (imported targets, or the qv_* wrappers in Dependencies.cmake), so
# what they trigger is not ours to fix. The CI build (scripts/test) turns warnings into errors.
option(QV_WARNINGS_AS_ERRORS "Treat compiler warnings in our own targets as errors" OFF)

function(qv_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow)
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
