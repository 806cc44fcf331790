# libFuzzer targets and their bounded runs in the test suite.
#
# Each module declares its fuzzers once with qv_add_fuzzer(). libFuzzer needs clang, so:
# - with QV_FUZZ=ON (a clang build) every library is compiled with the fuzzer's coverage
#   instrumentation, AddressSanitizer and UBSan (findings abort, so libFuzzer reports them), and
#   qv_add_fuzzer() builds the executable;
# - in a normal test build the project is configured a second time with clang in <build>/fuzz, only
#   the fuzzers are built there as part of the normal build, and qv_add_fuzzer() registers one
#   bounded run per fuzzer (label `fuzz`, QV_FUZZ_SECONDS each, through scripts/fuzz). Without clang
#   or its libFuzzer runtime the runs are registered and report themselves skipped.
option(QV_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(QV_FUZZ_SECONDS 60 CACHE STRING "Seconds the test suite spends on each fuzzer")

set(qv_fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
set(qv_fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)

if(QV_FUZZ)
  # The older spelling of -fsanitize-ignorelist: ccache hashes the list's content only under it.
  add_compile_options(-fsanitize=fuzzer-no-link ${qv_fuzz_flags}
                      -fsanitize-blacklist=${CMAKE_CURRENT_LIST_DIR}/fuzz_ignorelist.txt)
  add_link_options(${qv_fuzz_flags})
elseif(QV_BUILD_TESTS)
  find_program(QV_CLANG_C clang)
  find_program(QV_CLANG_CXX clang++)
  set(qv_fuzz_usable OFF)
  if(QV_CLANG_C AND QV_CLANG_CXX)
    set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/fuzz-probe)
    file(WRITE ${probe_dir}/probe.cpp
         "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
    execute_process(COMMAND ${QV_CLANG_CXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
                    WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(qv_fuzz_usable ON)
    endif()
  endif()
endif()

# qv_add_fuzzer(<name> SOURCES <files> LIBS <targets> [INCLUDES <private include folders>]
#               SEEDS <files or folders> [DICT <file>] [MAX_LEN <n>])
# SEEDS start the corpus of each run (folders are copied whole; inputs of earlier findings belong
# there too, so every run replays them first); DICT is a libFuzzer dictionary.
function(qv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "DICT;MAX_LEN" "SOURCES;LIBS;INCLUDES;SEEDS" ${ARGN})
  if(QV_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    qv_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_include_directories(${name} PRIVATE ${ARG_INCLUDES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  if(NOT QV_BUILD_TESTS)
    return()
  endif()
  if(qv_fuzz_usable)
    set_property(GLOBAL APPEND PROPERTY QV_FUZZERS ${name})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    set(options --max-len ${ARG_MAX_LEN})
    if(NOT ARG_MAX_LEN)
      set(options --max-len 65536)
    endif()
    if(ARG_DICT)
      list(APPEND options --dict ${ARG_DICT})
    endif()
    add_test(NAME ${name}
             COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz ${options} ${name} ${QV_FUZZ_SECONDS} ${ARG_SEEDS})
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "FUZZ_BINARY=${qv_fuzz_dir}/${relative}/${name};FUZZ_BUILD_DIR=${qv_fuzz_dir}")
  else()
    add_test(NAME ${name}
             COMMAND sh -c "echo 'clang with a libFuzzer runtime was not found: ${name} skipped'; exit 77")
  endif()
  math(EXPR timeout "${QV_FUZZ_SECONDS} + 240")
  # A high cost starts the long runs first, beside the quick tests.
  set_tests_properties(${name} PROPERTIES LABELS fuzz SKIP_RETURN_CODE 77 TIMEOUT ${timeout} COST 1000)
endfunction()

# The clang build of every declared fuzzer, part of the normal build. Called once, after the modules.
function(qv_add_fuzz_build)
  get_property(fuzzers GLOBAL PROPERTY QV_FUZZERS)
  if(QV_FUZZ OR NOT QV_BUILD_TESTS OR NOT fuzzers)
    return()
  endif()
  include(ExternalProject)
  if(CMAKE_GENERATOR MATCHES "Make")
    # Shares the outer make's job slots.
    set(build_command $(MAKE) ${fuzzers})
  else()
    set(build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target ${fuzzers})
  endif()
  set(launchers)
  foreach(language C CXX)
    if(CMAKE_${language}_COMPILER_LAUNCHER)
      list(APPEND launchers -DCMAKE_${language}_COMPILER_LAUNCHER=${CMAKE_${language}_COMPILER_LAUNCHER})
    endif()
  endforeach()
  ExternalProject_Add(qv_fuzz_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${qv_fuzz_dir}
    CMAKE_ARGS -DCMAKE_C_COMPILER=${QV_CLANG_C} -DCMAKE_CXX_COMPILER=${QV_CLANG_CXX} ${launchers}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
               -DQV_WARNINGS_AS_ERRORS=${QV_WARNINGS_AS_ERRORS}
    BUILD_COMMAND ${build_command}
    # The outer build cannot see which sources changed: the inner build decides.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    TEST_COMMAND "")
endfunction()
