#!/usr/bin/env bash
# Fetch rate of a large mixed result through unixODBC next to its in-process limit, and the rate of
# the same result served inline.
#
# Starts the emulator, saves the query's result as the driver receives it (the statement's answer
# with its links, and each chunk's LZ4 frames as the storage serves them), then reads the result
#   - in process (result_set_fetch_limit): the same client program as below, linked straight to the
#     driver's ODBC entry points instead of a driver manager, over a stand-in connection that opens
#     the saved answer at SQLExecDirect with the kernel's link reader (chunk downloads and decoding
#     ahead on the kernel runtime, at most MaxChunksInMemory chunks held; the storage requests are
#     answered from the saved bodies) and the driver's own result set: every SQLFetch and SQLGetData
#     runs the driver's code, prefetch thread, conversion workers and rowset writer included;
#   - through unixODBC and the driver against the emulator (result_set_fetch_odbc);
# each with bound columns in rowsets of ROWSET rows and once with SQLGetData per cell, alternating
# ROUNDS times, and prints rows/s, MB/s, peak RSS and the ratio of each ODBC rate to its limit. The
# clocks start when SQLExecDirect has returned (both wait there for the first chunk). The limit's
# peak RSS includes the 294 MB of saved bodies it holds.
# Then a second emulator serves the same result inline (Base64 chunks in the responses) and the
# bound fetch runs against both, alternating, for the ratio of inline to link results.
#
#   BUILD=build/release bench/result_set_fetch.sh          # 10M rows
#   ROWS=1000000 GETDATA=0 ROUNDS=1 bench/result_set_fetch.sh
#
# Last result (16-core VM shared with other work, load 1-3; Release; 10M rows in 40 chunks of 250,000
# rows, 293.7 MB of LZ4 frames; ROUNDS=3, best of each; every checksum
# 49999995000000,241111109,200863675000,17040672045000000), three whole runs:
#   bound, rowsets of 1000: limit 38.8/36.6/36.5M rows/s, unixODBC 40.2/36.8/37.0M rows/s: 1.04, 1.00
#                           and 1.01 of the limit
#   SQLGetData per cell:    limit 9.10/8.56/8.77M rows/s, unixODBC 5.59/5.26/5.32M rows/s: 0.61 of the
#                           limit in each
#   inline, bound:          links 35.2/36.2/36.2M rows/s, inline 15.0/13.1/14.2M rows/s: 0.43, 0.36
#                           and 0.39
# Run alternately with the build from before link pages were fetched beside the reader and the
# transfers ran on each thread's own multi handle (three pairs of whole runs), the rates kept within
# the runs' spread: bound through unixODBC 38.8/36.2/35.0M rows/s before, 40.2/36.8/37.0M after;
# SQLGetData through unixODBC 5.21/5.28/4.98M before, 5.59/5.26/5.32M after.
# Again after a close stopped sending anything of its statement once begun (abandoned transfers
# checked every 100 ms, a request just sent left to get the start of its answer, cancels ordered
# before the DELETE), on the same day alternately with the build from before (load 1-6, best of 3):
#   bound through unixODBC: 23.5M/24.8M rows/s before (1.25/1.11 of the limit), 30.1M after (1.04)
#   SQLGetData through unixODBC: 2.55M/2.50M before (0.55/0.36), 2.86M after (0.41)
#   inline, bound: 0.62/0.58 of the link rate before, 0.58 after
# the limit itself moved between 18.8M and 28.9M rows/s from run to run, the machine's noise.
# Again after closes came to run in the background and a closed result to let go of its chunks at
# once, alternately with the build from before (6bed5e3), four pairs of whole runs (load 1-2, best of 3):
#   bound through unixODBC: 27.0/28.2/26.4/26.5M rows/s before (1.05/1.01/1.06/0.90 of the limit),
#                           27.9/29.0/28.1/27.4M after (1.08/0.94/1.00/0.74)
#   SQLGetData through unixODBC: 0.51/0.49/0.79/0.82 of the limit before, 0.63/0.63/0.64/0.60 after
#   inline, bound: 0.61/0.60/0.57/0.58 of the link rate before, 0.59/0.65/0.61/0.56 after
# The unixODBC rate held at 26-29M rows/s in every run, and the ratio followed the limit: 0.74 and
# 0.94 where it reached 37.2M and 31.0M rows/s, 0.90 at 29.5M, and 1.00-1.08 at 24.9-28.2M.
# Chunks download a few at a time in chunk order; when all the chunks under the cap downloaded and
# decoded at once, the first ones arrived about last and the bound fetch came out at 0.80-0.88 of
# the limit, with the rounds spread by the moment the first chunk happened to finish.
# Inline pages are fetched one at a time (the next index is in the previous page). Each page's
# Base64 is decoded in slices on several threads and its LZ4 frames on the blocking pool while the
# next page is fetched, so the chain is now about the emulator's own time to serve a page (10-15 ms
# for 9.8 MB of JSON, as curl measures it); before that the decoding doubled it and inline ran at
# 0.44-0.48 of the link rate.
# In the bound limit the application's thread is on a CPU for about 0.35 of its 0.4-0.5 s (copying
# out of the converted batches, the client's checksum), the same work as in the ODBC run, so the
# bound ratio stays near 1, and a round can come out a little above it. The limit used to call the result set directly over a plain Arrow
# stream of chunks decoded on its own threads; the batch pipeline groups ready batches and queues
# deep only over a kernel stream, so that limit converted each 2048-row batch alone and came out at
# 6.7M rows/s, a third of the ODBC run (which was 3.29 of that limit).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/emulator.sh"
build=$(cd "${BUILD:-$repo/build/release}" && pwd)
rows=${ROWS:-10000000}
rowset=${ROWSET:-1000}
rounds=${ROUNDS:-3}
work=$(mktemp -d)
inline_pid=
trap 'kill "$pid" $inline_pid 2>/dev/null || true; rm -rf "$work"' EXIT

emulator_args=(--rows-per-chunk 250000 --links-per-page 1000 --result-cache --no-sample-data)
start_emulator "${emulator_args[@]}"

sql="SELECT range AS id, range / 3.0 AS ratio, CAST(range / 7.0 AS DECIMAL(18,4)) AS amount,
 'label-' || range AS label, DATE '2020-01-01' + CAST(range % 3650 AS INTEGER) AS day,
 TIMESTAMP '2024-01-01 00:00:00' + to_microseconds(range) AS ts FROM range($rows)"

# The result's chunks, asked for the way the driver asks (LZ4 frames, no disposition), so that both
# sides read the same bytes.
python3 - "$url" "$sql" "$work" <<'PY'
import json, sys, time, urllib.request
url, sql, work = sys.argv[1:4]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
auth = {"Authorization": "Bearer dapi-emulator-token", "Content-Type": "application/json"}
def call(path, body=None):
    req = urllib.request.Request(url + path, data=json.dumps(body).encode() if body else None, headers=auth)
    return json.load(opener.open(req))
resp = call("/api/2.0/sql/statements", {"warehouse_id": "emulator-wh", "statement": sql, "wait_timeout": "0s",
            "format": "ARROW_STREAM", "result_compression": "LZ4_FRAME"})
while resp["status"]["state"] in ("PENDING", "RUNNING"):
    time.sleep(0.2)
    resp = call("/api/2.0/sql/statements/" + resp["statement_id"])
assert resp["status"]["state"] == "SUCCEEDED", resp
assert resp["manifest"].get("result_compression") == "LZ4_FRAME", resp["manifest"]
links = list(resp["result"]["external_links"])
while "next_chunk_index" in links[-1]:
    links += call("/api/2.0/sql/statements/%s/result/chunks/%d" % (resp["statement_id"],
                  links[-1]["next_chunk_index"]))["external_links"]
for i, link in enumerate(links):
    assert link["chunk_index"] == i, link
    with open("%s/chunk-%05d.arrow.lz4" % (work, i), "wb") as f:
        f.write(opener.open(link["external_link"]).read())
# The answer as the kernel reads it, with every page's links in it.
resp["result"]["external_links"] = links
with open(work + "/response.json", "w") as f:
    json.dump(resp, f)
m = resp["manifest"]
print("result: %d rows in %d chunks, %.1f MB as LZ4 frames" % (m["total_row_count"], len(links),
      m["total_byte_count"] / 1e6))
PY

# A private driver-manager configuration for the built driver.
use_bench_driver

value() { sed -n "s/^$1=//p" <<<"$2"; }
rate() { echo "$(value rows "$1") / $(value seconds "$1")" | bc -l; }
report() {  # $1 = label, $2 = output of a run
  local r b s rss
  r=$(value rows "$2"); b=$(value bytes "$2"); s=$(value seconds "$2"); rss=$(value peak_rss_mib "$2")
  printf '  %-22s %10d rows %7.2f s %11.0f rows/s %7.1f MB/s %6s MiB  checksum %s\n' "$1" "$r" "$s" \
    "$(echo "$r / $s" | bc -l)" "$(echo "$b / 1000000 / $s" | bc -l)" "${rss:--}" "$(value checksum "$2")"
  checksums+=("$(value checksum "$2")")
}
better() { [ -z "$1" ] || [ "$(echo "$2 > $1" | bc)" = 1 ]; }
checksums=()
declare -A best
modes="bound"
[ "${GETDATA:-1}" = 1 ] && modes="bound getdata"
# The emulator packs the result for the driver's request once; later runs read its cache.
"$build/bench/result_set_fetch_odbc" bound "$conn" "$sql" "$rowset" >/dev/null
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  for mode in $modes; do
    limit=$("$build/bench/result_set_fetch_limit" "$mode" "Driver=Quorvantel;SavedResult=$work" "$sql" "$rowset")
    odbc=$("$build/bench/result_set_fetch_odbc" "$mode" "$conn" "$sql" "$rowset")
    report "limit, $mode" "$limit"
    report "unixODBC, $mode" "$odbc"
    printf '  %-22s %.2f of the limit\n' "ratio, $mode" "$(echo "$(rate "$odbc") / $(rate "$limit")" | bc -l)"
    better "${best[limit $mode]:-}" "$(rate "$limit")" && best[limit $mode]=$(rate "$limit")
    better "${best[odbc $mode]:-}" "$(rate "$odbc")" && best[odbc $mode]=$(rate "$odbc")
  done
done

# The same result inline: every chunk Base64 in a JSON page instead of behind a link.
pid_links=$pid
start_emulator "${emulator_args[@]}" --inline-streaming
inline_pid=$pid
pid=$pid_links
links_conn=$conn
use_bench_driver
inline_conn=$conn
conn=$links_conn
"$build/bench/result_set_fetch_odbc" bound "$inline_conn" "$sql" "$rowset" >/dev/null
for round in $(seq 1 "$rounds"); do
  echo "round $round, links and inline"
  links=$("$build/bench/result_set_fetch_odbc" bound "$conn" "$sql" "$rowset")
  inline=$("$build/bench/result_set_fetch_odbc" bound "$inline_conn" "$sql" "$rowset")
  report "links, bound" "$links"
  report "inline, bound" "$inline"
  printf '  %-22s %.2f of the link rate\n' "ratio, inline" "$(echo "$(rate "$inline") / $(rate "$links")" | bc -l)"
  better "${best[links]:-}" "$(rate "$links")" && best[links]=$(rate "$links")
  better "${best[inline]:-}" "$(rate "$inline")" && best[inline]=$(rate "$inline")
done

if [ "$(printf '%s\n' "${checksums[@]}" | sort -u | wc -l)" != 1 ]; then
  echo "checksums differ between the runs" >&2
  exit 1
fi
echo "best of $rounds rounds (checksum ${checksums[0]})"
for mode in $modes; do
  printf '  %-22s limit %11.0f rows/s, unixODBC %11.0f rows/s: %.2f of the limit\n' "$mode" "${best[limit $mode]}" \
    "${best[odbc $mode]}" "$(echo "${best[odbc $mode]} / ${best[limit $mode]}" | bc -l)"
done
printf '  %-22s links %11.0f rows/s, inline %11.0f rows/s: %.2f of the link rate\n' "inline, bound" "${best[links]}" \
  "${best[inline]}" "$(echo "${best[inline]} / ${best[links]}" | bc -l)"
