#!/usr/bin/env bash
# Load test: the release server and nginx (a static file the size of the /hora reply) side by
# side under wrk, Connection: close, 64 connections. Prints requests/s, p99 and the ratio.
#   bench/load.sh [seconds] [connections]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-10}"
conns="${2:-64}"
"$root/scripts/install-deps" wrk nginx-light bc >/dev/null
"$root/scripts/build" "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null

work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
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

# ServerOrvane.
orv_port=$(free_port)
printf '[Banco]\r\nEndereco=LOCALHOST\r\nPorta=%s\r\n' "$orv_port" > "$work/s.ini"
ORVANE_SERVICE_PASSWORD=bench ORVANE_ACCESS_LOG=0 ORVANE_IO_THREADS=${ORVANE_IO_THREADS:-1} "$root/build/release/src/serverorvane" \
  --config "$work/s.ini" --start-delay 0 > "$work/orv.log" 2>&1 &
orv_pid=$!
pids+=($orv_pid)
sleep 1

run() {  # name url [auth]
  local out
  out=$(wrk -t2 -c"$conns" -d"${secs}s" --latency -H "Connection: close" ${3:+-H "Authorization: $3"} "$2" 2>&1)
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  local errors
  errors=$(grep -E "Non-2xx|Socket errors" <<<"$out" | tr '\n' ' ')
  printf '%-28s %10s req/s   p99 %-8s %s\n' "$1" "$rps" "$p99" "$errors" >&2
  echo "$rps"
}
auth="Basic $(printf 'root:bench' | base64)"
n=$(run "nginx static file" "http://127.0.0.1:$nginx_port/hora")
o=$(run "serverorvane GET /hora" "http://127.0.0.1:$orv_port/hora" "$auth")
rss=$(awk '/VmHWM/ {print $2}' /proc/$orv_pid/status)
printf 'ratio serverorvane/nginx: %.2f   server peak RSS: %s KiB\n' "$(echo "$o / $n" | bc -l)" "$rss"
