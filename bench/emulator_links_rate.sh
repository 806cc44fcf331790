#!/usr/bin/env bash
# Measures how fast the emulator serves a large result as presigned links: runs one query whose
# result is about SIZE_MB of Arrow data, collects every link, then downloads all chunks with
# PARALLEL concurrent curl processes (and once with a single stream) and prints the rates.
#
#   bench/emulator_links_rate.sh                # ~1 GB result, 8 parallel downloads
#   ROWS=2000000 PARALLEL=16 LZ4=0 bench/emulator_links_rate.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/emulator.sh"
rows=${ROWS:-17500000}          # ~60 bytes of Arrow data per generated row
parallel=${PARALLEL:-8}
rows_per_chunk=${ROWS_PER_CHUNK:-250000}
compression=$([ "${LZ4:-1}" = 1 ] && echo LZ4_FRAME || echo NONE)
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

start_emulator --rows-per-chunk "$rows_per_chunk" --links-per-page 1000 --result-cache --no-sample-data
auth="Authorization: Bearer dapi-emulator-token"

sql="SELECT range AS id, range * 2 AS doubled, CAST(range % 1000 AS INTEGER) AS bucket, range / 3.0 AS ratio,
     'row-' || range AS label, TIMESTAMPTZ '2024-01-01 00:00:00+00' + to_microseconds(range) AS ts
     FROM range($rows)"
body=$(python3 -c 'import json,sys; print(json.dumps({"warehouse_id":"emulator-wh","statement":sys.argv[1],
  "disposition":"INLINE_OR_EXTERNAL_LINKS","format":"ARROW_STREAM","result_compression":sys.argv[2],"wait_timeout":"0s"}))' "$sql" "$compression")

run_query() {  # sets id, resp, state
  resp=$(curl -sS --noproxy '*' -H "$auth" -H 'Content-Type: application/json' -d "$body" "$url/api/2.0/sql/statements")
  id=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["statement_id"])' <<<"$resp")
  while :; do
    resp=$(curl -sS --noproxy '*' -H "$auth" "$url/api/2.0/sql/statements/$id")
    state=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["status"]["state"])' <<<"$resp")
    [ "$state" = PENDING ] || [ "$state" = RUNNING ] || break
    sleep 0.2
  done
  [ "$state" = SUCCEEDED ] || { echo "statement ended $state: $resp" >&2; exit 1; }
}
start=$(date +%s.%N)
run_query
produced=$(date +%s.%N)
run_query
cached=$(date +%s.%N)

# Every link, following the pages.
printf '%s' "$resp" >"$work/response.json"
python3 - "$url" "$id" "$work/links" "$work/response.json" <<'PY'
import json, sys, urllib.request
url, sid, out = sys.argv[1], sys.argv[2], sys.argv[3]
resp = json.load(open(sys.argv[4]))
links = list(resp["result"]["external_links"])
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
while "next_chunk_index" in links[-1]:
    req = urllib.request.Request("%s/api/2.0/sql/statements/%s/result/chunks/%d" % (url, sid, links[-1]["next_chunk_index"]),
                                 headers={"Authorization": "Bearer dapi-emulator-token"})
    links += json.load(opener.open(req))["external_links"]
with open(out, "w") as f:
    for l in links:
        f.write(l["external_link"] + "\n")
m = resp["manifest"]
print("result: %d rows, %d chunks, %.1f MB on the wire (%s)" % (m["total_row_count"], m["total_chunk_count"],
      m["total_byte_count"] / 1e6, m.get("result_compression", "uncompressed")))
PY
total=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["manifest"]["total_byte_count"])' <<<"$resp")
printf 'query and packing: %.1f s (same query again, from the result cache: %.1f s)\n' \
  "$(echo "$produced - $start" | bc)" "$(echo "$cached - $produced" | bc)"

download() {  # $1 = parallelism
  local t0 t1
  t0=$(date +%s.%N)
  xargs -P "$1" -n 1 curl -sS --noproxy '*' --fail -o /dev/null <"$work/links"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
for p in 1 "$parallel"; do
  secs=$(download "$p")
  printf 'download, %2d parallel: %6.2f s, %8.1f MB/s\n' "$p" "$secs" "$(echo "$total / 1000000 / $secs" | bc -l)"
done
