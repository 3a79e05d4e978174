#!/usr/bin/env bash
# Load test of the release server against nginx and against the database alone, under wrk with
# Connection: close, on MariaDB and on MySQL in one run.
#   bench/load.sh [seconds] [connections]
#   (ORVANE_BUILD_DIR=DIR: use the server and bench/db_alone built in DIR)
# Starts nginx (a static file the size of the /hora reply), a throwaway MariaDB (scripts/db) and
# a throwaway MySQL (scripts/mysql), each with the demo data plus generated clients
# (BENCH_CLIENTS, default 10000) and a server of its own. Prints for each URL requests/s, p50,
# p99, the server's peak memory and CPU per request during that run; for the events that read
# the database, the same statement run by the database alone from kept connections at the same
# concurrency (bench/db_alone), and the server's share of it. The MariaDB block has every URL,
# the MySQL block the events that read the database; one line sets the two side by side.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-10}"
conns="${2:-64}"
clients="${BENCH_CLIENTS:-10000}"
"$root/scripts/install-deps" wrk nginx-light bc libbenchmark-dev >/dev/null
# ORVANE_BUILD_DIR names an existing build tree to use instead of building build/release.
bin_dir="${ORVANE_BUILD_DIR:-$root/build/release}"
if [ -z "${ORVANE_BUILD_DIR:-}" ]; then
  "$root/scripts/build" "$bin_dir" -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF \
    -DORVANE_BUILD_BENCH=ON >/dev/null
fi

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$root/scripts/db" stop "$work/mariadb" >/dev/null 2>&1 || true
  "$root/scripts/mysql" stop "$work/mysql" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$root/scripts/common.sh"  # free_port
auth="Basic $(printf 'root:bench-password' | base64)"

# nginx serving a fixed body.
start_nginx() {
  nginx_port=$(free_port)
  mkdir -p "$work/html"
  printf '{"HORA":"12:00:00"}' >"$work/html/hora"
  cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  server { listen 127.0.0.1:$nginx_port; root $work/html; default_type application/json; }
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  pids+=($!)
}

# sql NAME: the client of database NAME (mariadb or mysql) on stdin, without column names.
sql() {
  local script=db
  [ "$1" = mysql ] && script=mysql
  "$root/scripts/$script" sql "$work/$1" -N
}

# Clients up to the wanted count, numbered from a cross join of digits: neither MariaDB's
# sequence tables nor a recursive query's depth setting exist on both servers.
add_clients() {
  local name="$1" have from="" n=1 k=0
  have=$(echo "select count(*) from cadcliente" | sql "$name")
  local d="(select 0 x union all select 1 union all select 2 union all select 3 union all
            select 4 union all select 5 union all select 6 union all select 7 union all
            select 8 union all select 9)"
  local num="1"
  while [ "$n" -lt "$clients" ]; do
    from+="${from:+, }$d d$k"
    num+=" + $n * d$k.x"
    n=$((n * 10)) k=$((k + 1))
  done
  [ -n "$from" ] || return 0
  sql "$name" <<SQL
insert into cadcliente (cliente, fantasia, cpf, cidade, uf, dtcadastro)
select concat('Cliente de carga ', seq), concat('Fantasia ', seq), lpad(seq, 11, '0'), 'São Paulo', 'SP', current_date
  from (select $num as seq from $from) s
 where seq > $have and seq <= $clients;
SQL
}

# start_database NAME SCRIPT: a throwaway database in $work/NAME with the generated clients.
start_database() {
  mkdir -p "$work/$1"
  "$root/scripts/$2" start "$work/$1" >/dev/null
  add_clients "$1"
}

# start_server NAME: a server on database NAME; waits until it answers. Its port goes to
# $work/NAME/port and its PID to pids and $work/NAME/server.pid.
start_server() {
  local name="$1" port pid
  port=$(free_port)
  printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$port" >"$work/$name/s.ini"
  (
    set -a
    # shellcheck disable=SC1090
    . "$work/$name/env"
    set +a
    # MySQL's RSA key for its password exchange without TLS, as an installation would give it.
    [ -z "${ORVANE_DB_TEST_RSA_KEY:-}" ] || export ORVANE_DB_RSA_PUBLIC_KEY_FILE="$ORVANE_DB_TEST_RSA_KEY"
    export ORVANE_SERVICE_PASSWORD=bench-password ORVANE_ACCESS_LOG=0 ORVANE_IO_THREADS=${ORVANE_IO_THREADS:-1} \
      ORVANE_MAX_WORKERS=${ORVANE_MAX_WORKERS:-512}
    exec "$bin_dir/src/serverorvane" --config "$work/$name/s.ini" --start-delay 0
  ) >"$work/$name/orv.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  echo "$port" >"$work/$name/port"
  echo "$pid" >"$work/$name/server.pid"
  for _ in $(seq 1 100); do
    curl -fsS -H "Authorization: $auth" "http://127.0.0.1:$port/hora" >/dev/null 2>&1 && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  tail -20 "$work/$name/orv.log" >&2
  echo "the server on $name did not start" >&2
  exit 1
}

# use NAME: the database and server the next runs measure.
use() {
  target="$1"
  orv_pid=$(cat "$work/$1/server.pid")
  db_pid=$(cat "$work/$1/pid")
  base="http://127.0.0.1:$(cat "$work/$1/port")"
  maxcli=$(echo "select max(codcli) from cadcliente" | sql "$1")
  cat >"$work/$1/random.lua" <<LUA
request = function()
  return wrk.format("GET", "/getClientes?cod=" .. math.random(1, $maxcli))
end
LUA
}

# Peak memory of one run: the kernel's high-water mark, cleared before it.
rss_clear() { echo 5 >"/proc/$orv_pid/clear_refs" 2>/dev/null || true; }
rss_peak() { awk '/VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$orv_pid/status"; }
# Each run leaves tens of thousands of closed connections behind on loopback; a pause between
# runs keeps one run's leftovers from slowing the next.
pause() { sleep "${BENCH_PAUSE:-20}"; }
ms() {  # wrk's latency ("850.00us", "14.50ms", "1.20s") in milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /[0-9]s$/) n *= 1000; printf "%.2f", n }'
}
# CPU time of a process in clock ticks, to say where a run's time went.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tck=$(getconf CLK_TCK)

header() {  # title
  printf '\n%s\n' "$1" >&2
  printf '%-34s %9s %9s %9s %9s %13s   %s\n' "" "req/s" "p50 ms" "p99 ms" "peak MiB" \
    "CPU us/req" "database alone: req/s p50 p99 (share)" >&2
  printf '%-34s %9s %9s %9s %9s %13s\n' "" "" "" "" "" "server   db" >&2
}

# alone SQL [MAX_KEY]: the database alone at the run's concurrency, as "req/s p50 p99 (share)".
alone() {
  local a a_rps a_p50 a_p99
  pause
  # shellcheck disable=SC1090
  a=$(set -a; . "$work/$target/env"; set +a; "$bin_dir/bench/db_alone" "$secs" "$c" "$@")
  read -r a_rps a_p50 a_p99 <<<"$a"
  printf '%9s %7s %7s  (%.2f)' "$a_rps" "$a_p50" "$a_p99" "$(echo "$rps / $a_rps" | bc -l)"
}

# run name connections url [lua] [sql [max-key]]: prints a line, sets $rps
run() {
  local name="$1" c="$2" url="$3" lua="${4:-}"
  shift $(($# < 4 ? $# : 4))
  local threads=2 out p50 p99 errors s0 d0 peak cpu
  [ "$c" -lt 2 ] && threads=1
  rss_clear
  s0=$(ticks "$orv_pid"); d0=$(ticks "$db_pid")
  out=$(wrk -t"$threads" -c"$c" -d"${secs}s" --latency -H "Connection: close" -H "Authorization: $auth" \
        ${lua:+-s "$lua"} "$url" 2>&1)
  rps=$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")
  p50=$(ms "$(awk '$1=="50%" {print $2}' <<<"$out")")
  p99=$(ms "$(awk '$1=="99%" {print $2}' <<<"$out")")
  errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" | tr '\n' ' ' || true)
  peak=$(rss_peak)
  # CPU microseconds per request: the server's and the database's.
  cpu=$(awk -v s=$(( $(ticks "$orv_pid") - s0 )) -v d=$(( $(ticks "$db_pid") - d0 )) \
        -v n="$rps" -v t="$secs" -v k="$tck" \
        'BEGIN { n = n * t; if (n < 1) n = 1; printf "%6.0f %6.0f", s / k * 1e6 / n, d / k * 1e6 / n }')
  [[ "$url" == *":$nginx_port/"* ]] && peak="-"
  local vs=""
  [ $# -eq 0 ] || vs=$(alone "$@")
  printf '%-34s %9s %9s %9s %9s %13s   %s %s\n' "$name" "$rps" "$p50" "$p99" "$peak" "$cpu" "$vs" \
    "$errors" >&2
}

# The events that read the database; their requests/s go to $work/TARGET/rps.
database_events() {
  run "GET /getClientes?cod=N (random)" "$conns" "$base/" "$work/$target/random.lua" \
    "select * from CLIENTE where CLI_COD = ?" "$maxcli"; echo "cod $rps" >"$work/$target/rps"; pause
  run "GET /getPrazos" "$conns" "$base/getPrazos" "" "select * from PRAZO"
  echo "prazos $rps" >>"$work/$target/rps"; pause
  run "GET /getClientes (all, 1 conn)" 1 "$base/getClientes" "" "select * from CLIENTE"; pause
  run "GET /getClientes (all, 8 conns)" 8 "$base/getClientes" "" "select * from CLIENTE"
}

version() { echo "select version()" | sql "$1"; }

mariadb_block() {
  use mariadb
  header "== MariaDB $(version mariadb)"
  database_events; pause
  run "GET /hora" "$conns" "$base/hora"; h=$rps; pause
  run "nginx static file" "$conns" "http://127.0.0.1:$nginx_port/hora"; n=$rps
  local c p
  c=$(awk '$1=="cod" {print $2}' "$work/mariadb/rps")
  p=$(awk '$1=="prazos" {print $2}' "$work/mariadb/rps")
  printf '/hora vs nginx: %.2f   getClientes?cod=N vs /hora: %.2f   getPrazos vs /hora: %.2f\n' \
    "$(echo "$h / $n" | bc -l)" "$(echo "$c / $h" | bc -l)" "$(echo "$p / $h" | bc -l)" >&2
}

mysql_block() {
  use mysql
  header "== MySQL $(version mysql)"
  database_events
}

# Requests/s of the two servers side by side.
compare() {
  printf '\n%-18s %9s %9s   %s\n' "requests/s" "MariaDB" "MySQL" "MySQL/MariaDB" >&2
  join "$work/mariadb/rps" "$work/mysql/rps" |
    awk '{ printf "%-18s %9s %9s   %.2f\n", ($1 == "cod" ? "getClientes?cod=N" : "getPrazos"), $2, $3, $3 / $2 }' >&2
}

start_nginx
start_database mariadb db
start_database mysql mysql
start_server mariadb
start_server mysql
mariadb_block; pause
mysql_block
compare
