#!/usr/bin/env bash
# Load test of the release server against nginx, under wrk with Connection: close.
#   bench/load.sh [seconds] [connections]
#   (ORVANE_BUILD_DIR=DIR: use the server built in DIR)
# Starts nginx (a static file the size of the /hora reply), a throwaway MariaDB with the demo
# data plus generated clients (BENCH_CLIENTS, default 10000) and the server, then prints
# requests/s and p99 for each URL and the server's peak memory.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-10}"
conns="${2:-64}"
clients="${BENCH_CLIENTS:-10000}"
"$root/scripts/install-deps" wrk nginx-light bc >/dev/null
# ORVANE_BUILD_DIR names an existing build tree to use instead of building build/release.
bin_dir="${ORVANE_BUILD_DIR:-$root/build/release}"
if [ -z "${ORVANE_BUILD_DIR:-}" ]; then
  "$root/scripts/build" "$bin_dir" -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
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
run() {  # name url [lua]
  local out rps p99 errors
  local threads=2
  [ "$conns" -lt 2 ] && threads=1
  out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency -H "Connection: close" -H "Authorization: $auth" \
        ${3:+-s "$3"} "$2" 2>&1)
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  local p50
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" | tr '\n' ' ' || true)
  printf '%-36s %10s req/s   p50 %-8s p99 %-8s %s\n' "$1" "$rps" "$p50" "$p99" "$errors" >&2
  echo "$rps"
}
# Each run leaves tens of thousands of closed connections behind on loopback; a pause between
# runs keeps one run's leftovers from slowing the next.
pause() { sleep "${BENCH_PAUSE:-20}"; }
c=$(run "GET /getClientes?cod=N (random)" "http://127.0.0.1:$orv_port/" "$work/random.lua"); pause
p=$(run "GET /getPrazos" "http://127.0.0.1:$orv_port/getPrazos"); pause
h=$(run "GET /hora" "http://127.0.0.1:$orv_port/hora"); pause
rss_load=$(awk '/VmHWM/ {print $2}' /proc/$orv_pid/status)
conns=1 run "GET /getClientes (all, 1 conn)" "http://127.0.0.1:$orv_port/getClientes" >/dev/null; pause
n=$(run "nginx static file" "http://127.0.0.1:$nginx_port/hora")
rss=$(awk '/VmHWM/ {print $2}' /proc/$orv_pid/status)
printf '/hora vs nginx: %.2f   getClientes?cod=N vs /hora: %.2f\n' \
  "$(echo "$h / $n" | bc -l)" "$(echo "$c / $h" | bc -l)"
printf 'server peak RSS: %s KiB under the %s-connection runs, %s KiB after the whole list too\n' \
  "$rss_load" "$conns" "$rss"
