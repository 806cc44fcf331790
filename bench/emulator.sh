# Sourced by the benchmark scripts: starts the emulator on a free loopback port with the given
# arguments, for the caller's EXIT trap to stop (needs $repo and $work; sets $pid and $url), and
# registers the built driver with a private driver-manager configuration.
start_emulator() {
  node "$repo/emulator/server.mjs" --port 0 "$@" >"$work/url" 2>"$work/stderr" &
  pid=$!
  for _ in $(seq 1 100); do [ -s "$work/url" ] && break; sleep 0.1; done
  url=$(head -n 1 "$work/url")
  [ -n "$url" ] || { echo "emulator did not start" >&2; cat "$work/stderr" >&2; exit 1; }
}

# Registers $build/lib/libquorvantelodbc.so as "Quorvantel Bench" in a private odbcinst.ini under
# $work and sets $conn to a connection string for the emulator at $url.
use_bench_driver() {
  cat >"$work/odbcinst.ini" <<INI
[Quorvantel Bench]
Driver=$build/lib/libquorvantelodbc.so
INI
  export ODBCSYSINI="$work" ODBCINSTINI=odbcinst.ini
  local hostport=${url#http://}
  conn="Driver={Quorvantel Bench};Host=${hostport%%:*};Port=${hostport##*:};HTTPPath=/sql/1.0/warehouses/emulator-wh;SSL=0;AuthMech=3;UID=token;PWD=dapi-emulator-token"
}
