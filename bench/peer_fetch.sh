#!/usr/bin/env bash
# The driver next to a peer: PostgreSQL's ODBC driver (psqlODBC) over the same 10M rows.
#
# Installs Debian's postgresql and odbc-postgresql when they are missing (they are never part of the
# repository), runs a private PostgreSQL server on a Unix socket only, loads ROWS rows of BIGINT,
# DOUBLE, DECIMAL(18,4), a 13-17 character string, DATE and TIMESTAMP into it once (kept in
# PGDATA_DIR for the next run), and lets the emulator produce the same rows (its result cache warm).
# Then, alternating in each of ROUNDS rounds, fetches everything through unixODBC from both with
# bound columns in rowsets of ROWSET rows and with SQLGetData per cell (bench/result_set_fetch_odbc),
# and prints rows/s, peak RSS and the ratios of each round, then the best of the rounds. Every run
# prints its checksum (sum of ids, text lengths, days and timestamp seconds): ids, days and seconds
# must agree everywhere, the text lengths within each driver (the two write DECIMAL text
# differently: PostgreSQL "0.0000" and "0.1429" where this driver writes "0" and ".1429").
#
#   BUILD=build/release bench/peer_fetch.sh
#   ROWS=1000000 ROUNDS=3 DECLARE_FETCH=1 bench/peer_fetch.sh   # also psqlODBC with UseDeclareFetch=1
#
# Last result (16-core VM shared with other work, load 0.6-1; Release; 10M rows, rowsets of 1000;
# ROUNDS=3; PostgreSQL 15, psqlODBC from Debian 12). Each round's ratios:
#   round 1: ours bound 25.5M rows/s (450 MiB) vs psqlODBC bound 1.17M rows/s (2907 MiB): 21.8x;
#            SQLGetData 4.84M vs 0.66M: 7.4x
#   round 2: bound 29.5M vs 1.27M: 23.3x; SQLGetData 3.84M vs 0.64M: 6.0x
#   round 3: bound 28.2M vs 1.17M: 24.0x; SQLGetData 3.26M vs 0.48M: 6.8x
# Earlier the same day, before chunks downloaded a few at a time in chunk order: bound 18.0x, 19.2x,
# 20.6x; SQLGetData 5.3x, 5.3x, 6.1x.
# psqlODBC's own rate moves by a quarter between rounds here, so only a round's own ratio counts. Per
# row (1 SQLFetch + 6 SQLGetData) the fetching thread runs about 2,830 instructions, about 960 of
# them ours, about 1,580 in unixODBC's SQLGetData/SQLFetch and about 290 in this client's loop; in
# the bound fetch the application's thread (copying out of converted batches, the client's
# checksum) sets the rate.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/bench/emulator.sh"
build=$(cd "${BUILD:-$repo/build/release}" && pwd)
rows=${ROWS:-10000000}
rowset=${ROWSET:-1000}
rounds=${ROUNDS:-3}
pgdata=${PGDATA_DIR:-$repo/build/bench-postgres}
pgport=${PGPORT_BENCH:-5544}

missing=()
dpkg -s postgresql >/dev/null 2>&1 || missing+=(postgresql)
dpkg -s odbc-postgresql >/dev/null 2>&1 || missing+=(odbc-postgresql)
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}" >&2
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
pgbin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
psqlodbc=$(dpkg -L odbc-postgresql | grep '/psqlodbcw\.so$' | head -n 1)
as_postgres=()
[ "$(id -u)" = 0 ] && as_postgres=(runuser -u postgres --)

work=$(mktemp -d)
chmod 755 "$work"
mkdir "$work/socket" "$work/postgres"
[ "$(id -u)" = 0 ] && chown postgres "$work/socket" "$work/postgres"
stop_all() {
  kill "${pid:-}" 2>/dev/null || true
  "${as_postgres[@]}" "$pgbin/pg_ctl" -D "$pgdata" -m fast stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap stop_all EXIT

# The server: no TCP listener at all, only the socket in the work directory.
if [ ! -s "$pgdata/PG_VERSION" ]; then
  mkdir -p "$pgdata"
  [ "$(id -u)" = 0 ] && chown postgres "$pgdata"
  "${as_postgres[@]}" "$pgbin/initdb" -D "$pgdata" -A trust -U postgres >/dev/null
fi
"${as_postgres[@]}" "$pgbin/pg_ctl" -D "$pgdata" -l "$work/postgres/server.log" -w \
  -o "-c listen_addresses='' -k $work/socket -p $pgport -c shared_buffers=1GB -c fsync=off" start >/dev/null
pg_sql() { psql -X -q -h "$work/socket" -p "$pgport" -U postgres -d postgres -v ON_ERROR_STOP=1 -tA -c "$1"; }
if [ "$(pg_sql "SELECT count(*) FROM pg_tables WHERE tablename = 'bench_fetch'")" = 1 ] &&
   [ "$(pg_sql 'SELECT count(*) FROM bench_fetch')" = "$rows" ]; then
  echo "PostgreSQL: $rows rows already loaded"
else
  start=$(date +%s.%N)
  pg_sql "DROP TABLE IF EXISTS bench_fetch;
    CREATE UNLOGGED TABLE bench_fetch (id bigint, ratio double precision, amount numeric(18,4), label varchar(20),
                                       day date, ts timestamp);
    INSERT INTO bench_fetch
      SELECT g, (g / 3.0)::double precision, round(g / 7.0, 4), 'customer-' || (1000 + g),
             date '2020-01-01' + (g % 3650)::int, timestamp '2024-01-01 00:00:00' + g * interval '1 microsecond'
      FROM generate_series(0, $rows - 1) AS g;"
  pg_sql "VACUUM ANALYZE bench_fetch"
  printf 'PostgreSQL: loaded %d rows in %.1f s\n' "$rows" "$(echo "$(date +%s.%N) - $start" | bc)"
fi

start_emulator --rows-per-chunk 250000 --links-per-page 1000 --result-cache --no-sample-data
use_bench_driver
ours=$conn
cat >>"$work/odbcinst.ini" <<EOF
[PostgreSQL Bench]
Driver=$psqlodbc
EOF
ours_sql="SELECT range AS id, range / 3.0 AS ratio, CAST(range / 7.0 AS DECIMAL(18,4)) AS amount,
 'customer-' || (1000 + range) AS label, DATE '2020-01-01' + CAST(range % 3650 AS INTEGER) AS day,
 TIMESTAMP '2024-01-01 00:00:00' + to_microseconds(range) AS ts FROM range($rows)"
peer="Driver={PostgreSQL Bench};Servername=$work/socket;Port=$pgport;Database=postgres;Username=postgres;Password="
peer_sql="SELECT id, ratio, amount, label, day, ts FROM bench_fetch"

fetch=$build/bench/result_set_fetch_odbc
# The emulator packs the result once; every later run reads it from its cache.
"$fetch" bound "$ours" "$ours_sql" "$rowset" >/dev/null

value() { sed -n "s/^$1=//p" <<<"$2"; }
declare -A best_rate best_rss
run() {  # $1 = label, $2 = mode, $3 = connection string, $4 = SQL; sets rate
  local out rss sum
  out=$("$fetch" "$2" "$3" "$4" "$rowset")
  rate=$(echo "$(value rows "$out") / $(value seconds "$out")" | bc -l)
  rss=$(value peak_rss_mib "$out")
  sum=$(value checksum "$out")
  printf '  %-34s %12.0f rows/s  %6d MiB peak RSS  checksum %s\n' "$1, $2" "$rate" "$rss" "$sum"
  values+=("$(cut -d, -f1,3,4 <<<"$sum")")
  lengths[$1]+=" $(cut -d, -f2 <<<"$sum")"
  local key="$1, $2"
  if [ -z "${best_rate[$key]:-}" ] || [ "$(echo "$rate > ${best_rate[$key]}" | bc)" = 1 ]; then
    best_rate[$key]=$rate
    best_rss[$key]=$rss
  fi
}
values=()
declare -A lengths
paths=("psqlODBC" "Quorvantel")
[ "${DECLARE_FETCH:-0}" = 1 ] && paths=("psqlODBC" "psqlODBC UseDeclareFetch" "Quorvantel")
for round in $(seq 1 "$rounds"); do
  echo "round $round"
  for mode in bound getdata; do
    declare -A rate_of=()
    for path in "${paths[@]}"; do
      case $path in
        psqlODBC) run "$path" "$mode" "$peer" "$peer_sql" ;;
        "psqlODBC UseDeclareFetch") run "$path" "$mode" "$peer;UseDeclareFetch=1;Fetch=$rowset" "$peer_sql" ;;
        Quorvantel) run "$path" "$mode" "$ours" "$ours_sql" ;;
      esac
      rate_of[$path]=$rate
    done
    printf '  %-34s %.1fx psqlODBC %s\n' "ratio, $mode" "$(echo "${rate_of[Quorvantel]} / ${rate_of[psqlODBC]}" | bc -l)" "$mode"
    [ "$mode" = getdata ] && printf '  %-34s %.1fx\n' "ours SQLGetData / psqlODBC bound" \
      "$(echo "${rate_of[Quorvantel]} / $psql_bound" | bc -l)"
    [ "$mode" = bound ] && psql_bound=${rate_of[psqlODBC]}
  done
done
for path in "${paths[@]}"; do
  if [ "$(tr ' ' '\n' <<<"${lengths[$path]}" | sed '/^$/d' | sort -u | wc -l)" != 1 ]; then
    echo "$path: text lengths differ between its runs" >&2
    exit 1
  fi
done
if [ "$(printf '%s\n' "${values[@]}" | sort -u | wc -l)" != 1 ]; then
  echo "ids, days or seconds differ between the runs" >&2
  exit 1
fi
echo "best of $rounds rounds"
for mode in bound getdata; do
  for path in "${paths[@]}"; do
    key="$path, $mode"
    printf '  %-34s %12.0f rows/s  %6d MiB peak RSS  %5.1fx psqlODBC bound\n' "$key" "${best_rate[$key]}" \
      "${best_rss[$key]}" "$(echo "${best_rate[$key]} / ${best_rate[psqlODBC, bound]}" | bc -l)"
  done
done
