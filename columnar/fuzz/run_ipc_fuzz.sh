#!/bin/sh
# Builds the IPC reader fuzzer with clang and runs it for a bounded time (seconds, default 60)
# from a seed corpus of the committed fixtures. Exits non-zero on any crash or sanitizer report.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/columnar-fuzz}
cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j8 --target columnar_ipc_fuzz
corpus=$build/ipc_corpus
mkdir -p "$corpus"
cp "$root"/columnar/tests/fixtures/*.arrows "$corpus"/
"$build"/columnar/columnar_ipc_fuzz -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 "$corpus"
