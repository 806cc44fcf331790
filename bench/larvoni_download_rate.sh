#!/usr/bin/env bash
# Reads a ~1 GB result through the kernel's C interface (presigned links, parallel chunk download)
# and, in the same run against the same emulator, downloads the same result's links with parallel
# curl; prints both rates, their ratio and the kernel's peak memory. Runs with LZ4 on and off.
#
#   bench/larvoni_download_rate.sh                     # uses build/release/bench/larvoni_download_rate
#   ROWS=2000000 PARALLEL=16 MAX_CHUNKS=16 BUILD=build/release bench/larvoni_download_rate.sh
#
# Peak RSS includes what glibc keeps in its per-thread arenas after the transfer threads free their
# bodies; run with MALLOC_ARENA_MAX=2 to see the memory the cap on chunks in memory bounds.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/emulator.sh"
build=${BUILD:-$repo/build/release}
rows=${ROWS:-17500000}
parallel=${PARALLEL:-16}
max_chunks=${MAX_CHUNKS:-16}
rows_per_chunk=${ROWS_PER_CHUNK:-250000}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

rate="$build/bench/larvoni_download_rate"
[ -x "$rate" ] || { echo "build $rate first (cmake --build $build --target larvoni_download_rate)" >&2; exit 1; }

start_emulator --rows-per-chunk "$rows_per_chunk" --links-per-page 1000 --result-cache --no-sample-data
auth="Authorization: Bearer dapi-emulator-token"
sql="SELECT range AS id, range * 2 AS doubled, CAST(range % 1000 AS INTEGER) AS bucket, range / 3.0 AS ratio,
     'row-' || range AS label, TIMESTAMPTZ '2024-01-01 00:00:00+00' + to_microseconds(range) AS ts
     FROM range($rows)"

for lz4 in true false; do
  curl -sS --noproxy '*' -H 'Content-Type: application/json' -d "{\"lz4\":$lz4}" "$url/_emulator/config" >/dev/null
  body=$(python3 -c 'import json,sys; print(json.dumps({"warehouse_id":"emulator-wh","statement":sys.argv[1],
    "disposition":"INLINE_OR_EXTERNAL_LINKS","format":"ARROW_STREAM","result_compression":sys.argv[2],"wait_timeout":"50s"}))' "$sql" LZ4_FRAME)
  # Runs the query once over plain REST (this also fills the emulator's result cache) and lists its links.
  resp=$(curl -sS --noproxy '*' -H "$auth" -H 'Content-Type: application/json' -d "$body" "$url/api/2.0/sql/statements")
  printf '%s' "$resp" >"$work/response.json"
  total=$(python3 - "$url" "$work/links" "$work/response.json" <<'PY'
import json, sys, urllib.request
url, out = sys.argv[1], sys.argv[2]
resp = json.load(open(sys.argv[3]))
assert resp["status"]["state"] == "SUCCEEDED", resp["status"]
sid = resp["statement_id"]
links = list(resp["result"]["external_links"])
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
while "next_chunk_index" in links[-1]:
    req = urllib.request.Request("%s/api/2.0/sql/statements/%s/result/chunks/%d" % (url, sid, links[-1]["next_chunk_index"]),
                                 headers={"Authorization": "Bearer dapi-emulator-token"})
    links += json.load(opener.open(req))["external_links"]
with open(out, "w") as f:
    for l in links: f.write(l["external_link"] + "\n")
print(resp["manifest"]["total_byte_count"])
PY
)
  echo "== lz4=$lz4: $(wc -l <"$work/links") chunks, $(echo "$total / 1000000" | bc) MB on the wire"
  t0=$(date +%s.%N)
  xargs -P "$parallel" -n 1 curl -sS --noproxy '*' --fail -o /dev/null <"$work/links"
  t1=$(date +%s.%N)
  curl_rate=$(echo "$total / 1000000 / ($t1 - $t0)" | bc -l)
  printf 'curl, %d parallel: %.2f s, %.1f MB/s\n' "$parallel" "$(echo "$t1 - $t0" | bc)" "$curl_rate"
  out=$("$rate" "$url" /sql/1.0/warehouses/emulator-wh dapi-emulator-token "$sql" "$total" "$max_chunks")
  echo "$out"
  kernel_rate=$(sed -n 's/.*s, \([0-9.]*\) MB\/s.*/\1/p' <<<"$out")
  printf 'kernel / curl: %.0f%% (cap %s chunks in memory)\n' "$(echo "100 * $kernel_rate / $curl_rate" | bc -l)" "$max_chunks"
done
