# System packages from Debian 12 (installed by scripts/install-deps).
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(RapidJSON REQUIRED)
find_package(Boost REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)

pkg_check_modules(ODBC REQUIRED odbc)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)

find_path(UTF8CPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
find_path(CCTZ_INCLUDE_DIR cctz/time_zone.h REQUIRED)
find_library(CCTZ_LIBRARY cctz REQUIRED)

add_library(qv_asio INTERFACE)
target_include_directories(qv_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# Every translation unit must agree on how Asio allocates coroutine frames: whether it detects
# aligned_alloc depends on which standard headers came first, and a mismatch frees memory with the
# wrong deallocator.
target_compile_definitions(qv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(qv_asio INTERFACE Threads::Threads)
# Asio looks for clang's coroutines only in libc++; with libstdc++ (the fuzz build) they are there too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_definitions(qv_asio INTERFACE ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()

add_library(qv_utf8cpp INTERFACE)
target_include_directories(qv_utf8cpp SYSTEM INTERFACE ${UTF8CPP_INCLUDE_DIR})

add_library(qv_rapidjson INTERFACE)
target_include_directories(qv_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
# Every x86-64 processor has SSE2: strings are scanned 16 bytes at a time, which matters for the
# megabytes of Base64 in an inline result chunk. The same for every target, so that all see one
# RapidJSON. Not under a sanitizer (or the fuzzers): the aligned 16-byte loads read past the end of a
# text within its last aligned block, which never crosses a page but which ASan and TSan report.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$" AND NOT QV_SANITIZE AND NOT QV_TSAN AND NOT QV_FUZZ)
  target_compile_definitions(qv_rapidjson INTERFACE RAPIDJSON_SSE2)
endif()

add_library(qv_cctz INTERFACE)
target_include_directories(qv_cctz SYSTEM INTERFACE ${CCTZ_INCLUDE_DIR})
target_link_libraries(qv_cctz INTERFACE ${CCTZ_LIBRARY})

if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QV_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()

find_program(NODE_EXECUTABLE node)
find_program(PYTHON3_SYSTEM /usr/bin/python3)
find_program(ISQL_EXECUTABLE isql)

# The driver must never link the driver manager: under iODBC that would load unixODBC's libodbc too.
# Only the headers are used; installer functions are looked up at run time.
add_library(qv_odbc_headers INTERFACE)
target_include_directories(qv_odbc_headers SYSTEM INTERFACE ${ODBC_INCLUDE_DIRS})
target_compile_options(qv_odbc_headers INTERFACE ${ODBC_CFLAGS_OTHER})
