# Registers `columnar_ipc_fuzz`: a bounded libFuzzer run over the IPC reader (QV_FUZZ_SECONDS).
# libFuzzer needs clang, so the project is configured a second time with clang in
# <build>/columnar-fuzz and only the fuzzer is built there, as part of the normal build. Without
# clang or its libFuzzer runtime the test is still registered and reports itself skipped.
set(QV_FUZZ_SECONDS 60 CACHE STRING "Seconds the test suite spends fuzzing the IPC reader")

set(columnar_fuzz_script ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/run_ipc_fuzz.sh)
set(columnar_fuzz_dir ${CMAKE_BINARY_DIR}/columnar-fuzz)

find_program(QV_CLANG_C clang)
find_program(QV_CLANG_CXX clang++)
set(columnar_fuzz_usable OFF)
if(QV_CLANG_C AND QV_CLANG_CXX)
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/columnar-fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp
       "extern \"C\" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n")
  execute_process(COMMAND ${QV_CLANG_CXX} -fsanitize=fuzzer,address,undefined probe.cpp -o probe
                  WORKING_DIRECTORY ${probe_dir} RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(columnar_fuzz_usable ON)
  endif()
endif()

if(columnar_fuzz_usable)
  include(ExternalProject)
  if(CMAKE_GENERATOR MATCHES "Make")
    # Shares the outer make's job slots.
    set(columnar_fuzz_build_command $(MAKE) columnar_ipc_fuzz)
  else()
    set(columnar_fuzz_build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target columnar_ipc_fuzz)
  endif()
  ExternalProject_Add(columnar_ipc_fuzz_build
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${columnar_fuzz_dir}
    CMAKE_ARGS -DCMAKE_C_COMPILER=${QV_CLANG_C} -DCMAKE_CXX_COMPILER=${QV_CLANG_CXX}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF
    BUILD_COMMAND ${columnar_fuzz_build_command}
    # The outer build cannot see which sources changed: the inner build decides.
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    TEST_COMMAND "")
  add_test(NAME columnar_ipc_fuzz COMMAND sh ${columnar_fuzz_script} ${QV_FUZZ_SECONDS})
  set_tests_properties(columnar_ipc_fuzz PROPERTIES
    ENVIRONMENT "FUZZ_BINARY=${columnar_fuzz_dir}/columnar/columnar_ipc_fuzz;FUZZ_BUILD_DIR=${columnar_fuzz_dir}")
else()
  add_test(NAME columnar_ipc_fuzz
           COMMAND sh -c "echo 'clang with a libFuzzer runtime was not found: IPC fuzzing skipped'; exit 77")
endif()
math(EXPR columnar_fuzz_timeout "${QV_FUZZ_SECONDS} + 240")
set_tests_properties(columnar_ipc_fuzz PROPERTIES LABELS fuzz SKIP_RETURN_CODE 77 TIMEOUT ${columnar_fuzz_timeout})
