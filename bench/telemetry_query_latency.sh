#!/usr/bin/env bash
# Query latency with a telemetry endpoint that never answers, next to the latency with telemetry off,
# measured in the same run: nothing on the query path may wait on telemetry.
#
# Starts the emulator with its telemetry endpoint set to hang, opens one connection with
# EnableTelemetry=0 and one with EnableTelemetry=1 through unixODBC, and runs a small query on each
# in alternating rounds (telemetry_query_latency_odbc). Every query of the second connection queues a
# log; every 100th starts an upload that hangs until its deadline, and the timer tries again every
# 5 s. Prints the median, p95 and mean latency of each, their ratio, and how long the telemetry
# connection's disconnect took (its final flush gives up at the 5 s close-flush deadline).
#
#   BUILD=build/release bench/telemetry_query_latency.sh
#   QUERIES=200 ROUNDS=20 bench/telemetry_query_latency.sh
#
# Measured on the 16-core dev machine (Release, 2000 queries per connection, other builds running):
#   telemetry off:             median 7.93 ms, p95 14.2 ms, mean 7.63 ms
#   on, endpoint never answers: median 7.94 ms, p95 15.6 ms, mean 7.80 ms
#   ratio: median 1.00, mean 1.02. Five uploads were attempted, each hung until its 5 s deadline; the
#   circuit breaker then opened and dropped the rest, so the disconnect's final flush took 3 ms.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/emulator.sh"
build=$(cd "${BUILD:-$repo/build/release}" && pwd)
queries=${QUERIES:-100}
rounds=${ROUNDS:-20}
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

start_emulator --no-sample-data
curl -sf -X POST -H 'Content-Type: application/json' -d '{"telemetryFailure":{"mode":"hang"}}' \
  "$url/_emulator/config" >/dev/null

use_bench_driver

"$build/bench/telemetry_query_latency_odbc" "$conn;EnableTelemetry=0" "$conn;EnableTelemetry=1" \
  "SELECT range AS n FROM range(10)" "$queries" "$rounds"
curl -sf "$url/_emulator/telemetry" | python3 -c '
import json, sys
t = json.load(sys.stdin)
outcomes = [a["outcome"] for a in t["attempts"]]
print("telemetry_uploads_attempted=%d (all %s), accepted=%d" % (len(outcomes), ",".join(sorted(set(outcomes))) or "-", len(t["batches"])))'
