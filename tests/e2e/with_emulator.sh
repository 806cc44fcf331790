#!/usr/bin/env bash
# Runs a command against a fresh emulator: starts it, exports QV_EMULATOR_URL, QV_EMULATOR_HOST,
# QV_EMULATOR_PORT, QV_EMULATOR_TOKEN, QV_EMULATOR_HTTP_PATH and QV_EMULATOR_WAREHOUSE_ID, runs
# the command, stops the emulator and exits with the command's status.
# Extra emulator options may be given in QV_EMULATOR_ARGS.
set -uo pipefail
if [ $# -eq 0 ]; then
  echo "usage: $0 command [args...]" >&2
  exit 2
fi
repo=$(cd "$(dirname "$0")/../.." && pwd)
node_bin=${QV_NODE_EXECUTABLE:-$(command -v node || true)}
if [ -z "$node_bin" ]; then
  echo "with_emulator: node not found" >&2
  exit 2
fi
token=${QV_EMULATOR_TOKEN:-dapi-emulator-token}
warehouse=emulator-wh
out=$(mktemp)
# shellcheck disable=SC2086
"$node_bin" "$repo/emulator/server.mjs" --port 0 --token "$token" --warehouse-id "$warehouse" \
  ${QV_EMULATOR_ARGS:-} >"$out" &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -f "$out"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

url=""
for _ in $(seq 1 300); do
  url=$(head -n 1 "$out" 2>/dev/null || true)
  [ -n "$url" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$url" ]; then
  echo "with_emulator: emulator did not start" >&2
  exit 2
fi
export QV_EMULATOR_URL="$url"
export QV_EMULATOR_HOST=127.0.0.1
export QV_EMULATOR_PORT="${url##*:}"
export QV_EMULATOR_TOKEN="$token"
export QV_EMULATOR_HTTP_PATH="/sql/1.0/warehouses/$warehouse"
export QV_EMULATOR_WAREHOUSE_ID="$warehouse"
"$@"
exit $?
