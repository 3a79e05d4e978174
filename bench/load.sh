#!/usr/bin/env bash
# Load test of the release server against nginx and against the database alone, under wrk with
# Connection: close.
#   bench/load.sh [seconds] [connections]
#   (ORVANE_BUILD_DIR=DIR: use the server and bench/db_alone built in DIR)
# Starts nginx (a static file the size of the /hora reply), a throwaway MariaDB with the demo
# data plus generated clients (BENCH_CLIENTS, default 10000) and the server, then prints for each
# URL requests/s, p50, p99 and the server's peak memory during that run; for the events that
# read the database, the same statement run by the database alone from kept connections at the
# same concurrency (bench/db_alone), and the server's share of it.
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
  "$root/scripts/db" stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx serving a fixed body.
nginx_port=$(free_port)
mkdir -p "$work/html"
printf '{"HORA":"12:00:00"}' > "$work/html/hora"
cat > "$work/nginx.conf" <<CONF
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

# The database, with clients up to the wanted count.
mkdir -p "$work/db"
"$root/scripts/db" start "$work/db" >/dev/null
set -a; . "$work/db/env"; set +a
"$root/scripts/db" sql "$work/db" <<SQL
insert into cadcliente (cliente, fantasia, cpf, cidade, uf, dtcadastro)
select concat('Cliente de carga ', seq), concat('Fantasia ', seq), lpad(seq, 11, '0'), 'São Paulo', 'SP', current_date
  from seq_1_to_$clients where seq > (select count(*) from cadcliente);
SQL
maxcli=$(echo "select max(codcli) from cadcliente" | "$root/scripts/db" sql "$work/db" | tail -1)

# The server.
orv_port=$(free_port)
printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$orv_port" > "$work/s.ini"
ORVANE_SERVICE_PASSWORD=bench ORVANE_ACCESS_LOG=0 ORVANE_IO_THREADS=${ORVANE_IO_THREADS:-1} ORVANE_MAX_WORKERS=${ORVANE_MAX_WORKERS:-512} \
  "$bin_dir/src/serverorvane" --config "$work/s.ini" --start-delay 0 > "$work/orv.log" 2>&1 &
orv_pid=$!
pids+=($orv_pid)
sleep 1

cat > "$work/random.lua" <<LUA
request = function()
  return wrk.format("GET", "/getClientes?cod=" .. math.random(1, $maxcli))
end
LUA
auth="Basic $(printf 'root:bench' | base64)"
# Peak memory of one run: the kernel's high-water mark, cleared before it.
rss_clear() { echo 5 > "/proc/$orv_pid/clear_refs" 2>/dev/null || true; }
rss_peak() { awk '/VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$orv_pid/status"; }
# Each run leaves tens of thousands of closed connections behind on loopback; a pause between
# runs keeps one run's leftovers from slowing the next.
pause() { sleep "${BENCH_PAUSE:-20}"; }
ms() {  # wrk's latency ("850.00us", "14.50ms", "1.20s") in milliseconds
  awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /[0-9]s$/) n *= 1000; printf "%.2f", n }'
}
printf '%-34s %9s %9s %9s %9s %13s   %s\n' "" "req/s" "p50 ms" "p99 ms" "peak MiB" \
  "CPU us/req" "database alone: req/s p50 p99 (share)" >&2
printf '%-34s %9s %9s %9s %9s %13s\n' "" "" "" "" "" "server   db" >&2
# CPU time of a process in clock ticks, to say where a run's time went.
db_pid=$(cat "$work/db/pid")
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
tck=$(getconf CLK_TCK)
run() {  # name connections url [lua] [sql [max-key]]: prints a line, sets $rps
  local name="$1" c="$2" url="$3" lua="${4:-}" sql="${5:-}" key="${6:-}"
  local threads=2 out p50 p99 errors alone=""
  [ "$c" -lt 2 ] && threads=1
  rss_clear
  local s0 d0
  s0=$(ticks "$orv_pid"); d0=$(ticks "$db_pid")
  out=$(wrk -t"$threads" -c"$c" -d"${secs}s" --latency -H "Connection: close" -H "Authorization: $auth" \
        ${lua:+-s "$lua"} "$url" 2>&1)
  rps=$(awk '/Requests\/sec/ {printf "%.0f", $2}' <<<"$out")
  p50=$(ms "$(awk '$1=="50%" {print $2}' <<<"$out")")
  p99=$(ms "$(awk '$1=="99%" {print $2}' <<<"$out")")
  errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" | tr '\n' ' ' || true)
  local peak cpu
  peak=$(rss_peak)
  # CPU microseconds per request: the server's and the database's.
  cpu=$(awk -v s=$(( $(ticks "$orv_pid") - s0 )) -v d=$(( $(ticks "$db_pid") - d0 )) \
        -v n="$rps" -v t="$secs" -v k="$tck" \
        'BEGIN { n = n * t; if (n < 1) n = 1; printf "%6.0f %6.0f", s / k * 1e6 / n, d / k * 1e6 / n }')
  [[ "$url" == *":$nginx_port/"* ]] && peak="-"
  if [ -n "$sql" ]; then
    pause
    local a
    a=$("$bin_dir/bench/db_alone" "$secs" "$c" "$sql" $key)
    read -r a_rps a_p50 a_p99 <<<"$a"
    alone=$(printf '%9s %7s %7s  (%.2f)' "$a_rps" "$a_p50" "$a_p99" "$(echo "$rps / $a_rps" | bc -l)")
  fi
  printf '%-34s %9s %9s %9s %9s %13s   %s %s\n' "$name" "$rps" "$p50" "$p99" "$peak" "$cpu" "$alone" \
    "$errors" >&2
}
export ORVANE_DB_HOST=127.0.0.1 ORVANE_DB_PORT ORVANE_DB_NAME ORVANE_DB_USER ORVANE_DB_PASSWORD
base="http://127.0.0.1:$orv_port"
run "GET /getClientes?cod=N (random)" "$conns" "$base/" "$work/random.lua" \
  "select * from CLIENTE where CLI_COD = ?" "$maxcli"; c=$rps; pause
run "GET /getPrazos" "$conns" "$base/getPrazos" "" "select * from PRAZO"; p=$rps; pause
run "GET /hora" "$conns" "$base/hora"; h=$rps; pause
run "nginx static file" "$conns" "http://127.0.0.1:$nginx_port/hora"; n=$rps; pause
run "GET /getClientes (all, 1 conn)" 1 "$base/getClientes" "" "select * from CLIENTE"; pause
run "GET /getClientes (all, 8 conns)" 8 "$base/getClientes" "" "select * from CLIENTE"
printf '/hora vs nginx: %.2f   getClientes?cod=N vs /hora: %.2f   getPrazos vs /hora: %.2f\n' \
  "$(echo "$h / $n" | bc -l)" "$(echo "$c / $h" | bc -l)" "$(echo "$p / $h" | bc -l)"
