# Sourced by the benchmark scripts: starts the emulator on a free loopback port with the given
# arguments, for the caller's EXIT trap to stop. Needs $repo and $work; sets $pid and $url.
start_emulator() {
  node "$repo/emulator/server.mjs" --port 0 "$@" >"$work/url" 2>"$work/stderr" &
  pid=$!
  for _ in $(seq 1 100); do [ -s "$work/url" ] && break; sleep 0.1; done
  url=$(head -n 1 "$work/url")
  [ -n "$url" ] || { echo "emulator did not start" >&2; cat "$work/stderr" >&2; exit 1; }
}
