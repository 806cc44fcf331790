#!/usr/bin/env bash
# Peak memory of a large fetch: bounded by the cap on chunks in memory, not by the size of the
# result. Fetches ROWS and 4 x ROWS rows of the mixed result of result_set_fetch.sh through unixODBC
# (bound columns, rowsets of ROWSET) at the default MaxChunksInMemory and at MaxChunksInMemory=2, and
# prints each run's peak RSS (the whole process: driver manager, driver, buffers) and rate, the
# ratio of the two sizes' peaks at the default cap, and the peak at the cap of 2. Nothing in the
# environment is changed for the runs (no MALLOC_ARENA_MAX or the like).
#
# Chunks download a few at a time, so the chunks held ahead of the reader reach the cap only once
# the downloads have run ahead of it for a while: a 10M-row result (0.4 s) ends before that, and its
# peak stays under the cap's. ROWS is 20M so that both sizes measure the filled cap.
#
#   BUILD=build/release bench/result_set_memory.sh                # 20M and 80M rows (7 minutes)
#   BUILD=build/release ROWS=10000000 bench/result_set_memory.sh  # 10M and 40M rows
#
# Last result (16-core VM shared with other work, load 1; Release; chunks of 250,000 rows; rowsets
# of 1000; nothing set in the environment):
#   20M rows: 582 MiB peak at the default cap, 111 MiB at MaxChunksInMemory=2
#   80M rows: 583 MiB peak at the default cap, 114 MiB at MaxChunksInMemory=2
#   default cap, 80M / 20M: 1.00
# With ROWS=10000000 the same day: 10M rows 368 MiB (the cap not filled yet) and 110 MiB, 40M rows
# 580 MiB and 112 MiB; again after link pages came to be fetched beside the reader: 10M rows 416 MiB
# and 108 MiB, 40M rows 590 MiB and 113 MiB. Before and after a close came to send nothing of its
# statement once begun, alternately on one day: 10M rows 441/434 MiB before, 435 MiB after, and
# 110 MiB at the cap of 2 in each; 40M rows 576/572 MiB before, 578 MiB after, and 112/111 MiB
# before, 113 MiB after at the cap of 2. Before and after closes came to run in the background and
# a closed result to let go of its chunks at once (this build, then 6bed5e3; one day, load 2-18): 20M
# rows 569 MiB before, 584 MiB after, 111 MiB at the cap of 2 in each; 80M rows 584 MiB before, 582
# MiB after, 119/116 MiB at the cap of 2; default cap, 80M / 20M: 1.03 before, 1.00 after.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/emulator.sh"
build=$(cd "${BUILD:-$repo/build/release}" && pwd)
rows=${ROWS:-20000000}
rowset=${ROWSET:-1000}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
start_emulator --rows-per-chunk 250000 --links-per-page 1000 --result-cache --no-sample-data

use_bench_driver
query() {
  echo "SELECT range AS id, range / 3.0 AS ratio, CAST(range / 7.0 AS DECIMAL(18,4)) AS amount,
 'label-' || range AS label, DATE '2020-01-01' + CAST(range % 3650 AS INTEGER) AS day,
 TIMESTAMP '2024-01-01 00:00:00' + to_microseconds(range) AS ts FROM range($1)"
}
value() { sed -n "s/^$1=//p" <<<"$2"; }
declare -A peak
for n in "$rows" $((rows * 4)); do
  # The emulator packs each result once; the measured runs read it from its cache.
  "$build/bench/result_set_fetch_odbc" bound "$conn" "$(query "$n")" "$rowset" >/dev/null
  for cap in default 2; do
    extra=
    [ "$cap" = default ] || extra=";MaxChunksInMemory=$cap"
    out=$("$build/bench/result_set_fetch_odbc" bound "$conn$extra" "$(query "$n")" "$rowset")
    peak[$n $cap]=$(value peak_rss_mib "$out")
    printf '  %9d rows, MaxChunksInMemory=%-7s %6d MiB peak RSS %11.0f rows/s  checksum %s\n' "$n" "$cap" \
      "${peak[$n $cap]}" "$(echo "$(value rows "$out") / $(value seconds "$out")" | bc -l)" "$(value checksum "$out")"
  done
done
printf 'default cap: %d rows peak %d MiB, %d rows peak %d MiB: %.2f\n' $((rows * 4)) "${peak[$((rows * 4)) default]}" \
  "$rows" "${peak[$rows default]}" "$(echo "${peak[$((rows * 4)) default]} / ${peak[$rows default]}" | bc -l)"
printf 'MaxChunksInMemory=2: peak %d MiB (%d rows), %d MiB (%d rows)\n' "${peak[$rows 2]}" "$rows" \
  "${peak[$((rows * 4)) 2]}" $((rows * 4))
