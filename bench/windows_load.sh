#!/usr/bin/env bash
# The Windows program under Wine beside the Linux program, in one run on one database: wrk with
# Connection: close on /hora and /getClientes?cod=N (random of the demo clients). Wine adds its
# own cost, so the figures say what the Windows build does here, not what it does on Windows.
#   bench/windows_load.sh [seconds] [connections]   (after scripts/windows --no-tests)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# shellcheck source=../scripts/common.sh
source "$root/scripts/common.sh"
secs="${1:-10}"
conns="${2:-64}"
"$root/scripts/install-deps" wrk >/dev/null
linux="${ORVANE_LINUX_SERVER:-$root/build/test/src/serverorvane}"
exe="$root/build/windows/serverorvane.exe"
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/serverorvane-windows/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -INT "$p" 2>/dev/null || true; done
  sleep 1
  "$root/scripts/db" stop "$work/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/db" start "$work/db" >/dev/null
set -a; . "$work/db/env"; set +a
maxcli=$(echo "select max(codcli) from cadcliente" | "$root/scripts/db" sql "$work/db" -N)
start() {  # name program...
  local name="$1" port
  shift
  port=$(free_port)
  printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$port" >"$work/$name.ini"
  ORVANE_SERVICE_PASSWORD=bench-password ORVANE_ACCESS_LOG=0 "$@" --config "$work/$name.ini" --start-delay 0 \
    >"$work/$name.log" 2>&1 &
  pids+=($!)
  wait_for_line "$work/$name.log" "Service started" 10 || true
  echo "$port"
}
lport=$(start linux "$linux")
wport=$(start windows /usr/lib/wine/wine64 "$exe")
cat >"$work/random.lua" <<LUA
request = function()
  return wrk.format("GET", "/getClientes?cod=" .. math.random(1, $maxcli))
end
LUA
auth="Basic $(printf 'root:bench-password' | base64)"
run() {  # name url [lua]
  local out
  out=$(wrk -t2 -c"$conns" -d"${secs}s" --latency -H "Connection: close" -H "Authorization: $auth" \
        ${3:+-s "$3"} "$2" 2>&1)
  printf '%-40s %10s req/s   p50 %-8s p99 %-8s %s\n' "$1" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" "$(awk '$1=="50%" {print $2}' <<<"$out")" \
    "$(awk '$1=="99%" {print $2}' <<<"$out")" \
    "$(grep -E "Non-2xx|Socket errors" <<<"$out" | tr '\n' ' ' || true)"
  sleep "${BENCH_PAUSE:-10}"
}
run "Linux   GET /hora" "http://127.0.0.1:$lport/hora"
run "Windows GET /hora (Wine)" "http://127.0.0.1:$wport/hora"
run "Linux   GET /getClientes?cod=N" "http://127.0.0.1:$lport/" "$work/random.lua"
run "Windows GET /getClientes?cod=N (Wine)" "http://127.0.0.1:$wport/" "$work/random.lua"
