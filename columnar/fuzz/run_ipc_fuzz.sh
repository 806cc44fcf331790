#!/bin/sh
# Runs the IPC reader fuzzer for a bounded time (seconds, default 60) from a fresh corpus seeded with
# the committed fixtures and the inputs of earlier findings (columnar/fuzz/regressions, replayed
# first). Exits non-zero on any crash, leak or sanitizer report, and 77 (skipped) when clang or its
# libFuzzer runtime is missing.
#
# FUZZ_BINARY names an already built fuzzer (the test suite builds it with the project); otherwise
# the project is configured with clang in FUZZ_BUILD_DIR (default build/columnar-fuzz) and the
# fuzzer built there.
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/columnar-fuzz}

if [ -z "${FUZZ_BINARY:-}" ]; then
  if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
    echo "clang is not installed: IPC fuzzing skipped"
    exit 77
  fi
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    > "$probe/probe.cpp"
  if ! clang++ -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
    rm -rf "$probe"
    echo "clang has no libFuzzer runtime (libclang-rt-*-dev): IPC fuzzing skipped"
    exit 77
  fi
  rm -rf "$probe"
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQV_FUZZ=ON \
    -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j8 --target columnar_ipc_fuzz
  FUZZ_BINARY=$build/columnar/columnar_ipc_fuzz
fi
if [ ! -x "$FUZZ_BINARY" ]; then
  echo "no fuzzer at $FUZZ_BINARY: build the project first (target columnar_ipc_fuzz_build)" >&2
  exit 1
fi

# New inputs go to a scratch corpus so runs stay independent and the tree stays clean; crash
# inputs are kept next to the build for a regression file.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$build/artifacts"
cp "$root"/columnar/tests/fixtures/*.arrows "$work/corpus"/
set -- "$work/corpus"
[ -d "$root/columnar/fuzz/regressions" ] && set -- "$@" "$root/columnar/fuzz/regressions"
"$FUZZ_BINARY" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=20 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$@"
