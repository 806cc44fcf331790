#!/usr/bin/env bash
# Fetch rate of a large mixed result through unixODBC next to its in-process limit.
#
# Starts the emulator, saves the query's Arrow result (uncompressed links) to files, then reads it
#   - in process, through the driver's result set over those files (result_set_fetch_limit), and
#   - through unixODBC and the driver against the emulator (result_set_fetch_odbc),
# each with bound columns in rowsets of ROWSET rows and once with SQLGetData per cell, and prints
# rows/s, MB/s and the ratio of each ODBC rate to its limit.
#
#   BUILD=build/release bench/result_set_fetch.sh          # 10M rows
#   ROWS=1000000 GETDATA=0 bench/result_set_fetch.sh
#
# Measured on the 16-core dev machine (Release, 10M rows in 40 chunks, other builds running):
#   bound, rowsets of 1000:  limit 3.67M rows/s (228 MB/s), unixODBC 3.05M rows/s (189 MB/s): 0.83
#   SQLGetData per cell:     limit 2.75M rows/s (171 MB/s), unixODBC 1.16M rows/s (72 MB/s):  0.42
# Per cell, the driver manager's own SQLGetData and the entry point's per-call work (handle lock,
# diagnostics reset, call logging check, asynchronous-state checks) cost more than the conversion.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/emulator.sh"
build=$(cd "${BUILD:-$repo/build/release}" && pwd)
rows=${ROWS:-10000000}
rowset=${ROWSET:-1000}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

start_emulator --rows-per-chunk 250000 --links-per-page 1000 --result-cache --no-sample-data

sql="SELECT range AS id, range / 3.0 AS ratio, CAST(range / 7.0 AS DECIMAL(18,4)) AS amount,
 'label-' || range AS label, DATE '2020-01-01' + CAST(range % 3650 AS INTEGER) AS day,
 TIMESTAMP '2024-01-01 00:00:00' + to_microseconds(range) AS ts FROM range($rows)"

# The result's Arrow streams, as the service serves them (the emulator keeps the result cached, so
# the ODBC run below reads the same data).
python3 - "$url" "$sql" "$work" <<'PY'
import json, sys, time, urllib.request
url, sql, work = sys.argv[1:4]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
auth = {"Authorization": "Bearer dapi-emulator-token", "Content-Type": "application/json"}
def call(path, body=None):
    req = urllib.request.Request(url + path, data=json.dumps(body).encode() if body else None, headers=auth)
    return json.load(opener.open(req))
resp = call("/api/2.0/sql/statements", {"warehouse_id": "emulator-wh", "statement": sql, "wait_timeout": "0s",
            "disposition": "EXTERNAL_LINKS", "format": "ARROW_STREAM", "result_compression": "NONE"})
while resp["status"]["state"] in ("PENDING", "RUNNING"):
    time.sleep(0.2)
    resp = call("/api/2.0/sql/statements/" + resp["statement_id"])
assert resp["status"]["state"] == "SUCCEEDED", resp
links = list(resp["result"]["external_links"])
while "next_chunk_index" in links[-1]:
    links += call("/api/2.0/sql/statements/%s/result/chunks/%d" % (resp["statement_id"],
                  links[-1]["next_chunk_index"]))["external_links"]
for i, link in enumerate(links):
    with open("%s/chunk-%05d.arrow" % (work, i), "wb") as f:
        f.write(opener.open(link["external_link"]).read())
print("result: %d rows in %d chunks" % (resp["manifest"]["total_row_count"], len(links)))
PY

# A private driver-manager configuration for the built driver.
use_bench_driver

value() { sed -n "s/^$1=//p" <<<"$2"; }
report() {  # $1 = label, $2 = output of a run
  local r b s
  r=$(value rows "$2"); b=$(value bytes "$2"); s=$(value seconds "$2")
  printf '%-22s %10d rows %8.2f s %12.0f rows/s %8.1f MB/s\n' "$1" "$r" "$s" "$(echo "$r / $s" | bc -l)" \
    "$(echo "$b / 1000000 / $s" | bc -l)"
}
modes="bound"
[ "${GETDATA:-1}" = 1 ] && modes="bound getdata"
for mode in $modes; do
  limit=$("$build/bench/result_set_fetch_limit" "$mode" "$rowset" "$work"/chunk-*.arrow)
  odbc=$("$build/bench/result_set_fetch_odbc" "$mode" "$conn" "$sql" "$rowset")
  report "limit, $mode" "$limit"
  report "unixODBC, $mode" "$odbc"
  printf '%-22s %.2f of the limit (query execution took %s s before the first fetch)\n' "ratio, $mode" \
    "$(echo "$(value seconds "$limit") / $(value seconds "$odbc")" | bc -l)" "$(value execute_seconds "$odbc")"
done
