# Shared by bench/mixed_load.sh and bench/db_faults.sh (sourced): builds the server and the load
# driver, starts a throwaway database and the server, and cleans both up on exit.
#
# ORVANE_BUILD_DIR names an existing build tree to use as it is (only the two targets are
# built there); otherwise build/bench is configured in Release with the benchmarks.

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=../scripts/common.sh
source "$root/scripts/common.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-load.XXXXXX")"
server_pid=""
db_dir="$work/db"

cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  "$root/scripts/db" stop "$db_dir" >/dev/null 2>&1 || true
  if [ -n "${KEEP_WORK:-}" ]; then echo "work files kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

build_programs() {
  "$root/scripts/install-deps" >/dev/null
  if [ -n "${ORVANE_BUILD_DIR:-}" ]; then
    build="$ORVANE_BUILD_DIR"
    cmake --build "$build" --target serverorvane mixed_load >/dev/null
  else
    build="$root/build/bench"
    "$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_BENCH=ON \
      -DORVANE_BUILD_TESTS=OFF >/dev/null
  fi
  server_bin="$build/src/serverorvane"
  driver_bin="$build/bench/mixed_load"
}

now_ms() { date +%s%3N; }

# start_database: the throwaway MariaDB with the demo data; its PID in db_pid.
start_database() {
  "$root/scripts/db" start "$db_dir" >/dev/null
  db_pid="$(cat "$db_dir/pid")"
}

# start_server [VAR=VALUE...]: serverorvane on a free port against the database, with extra
# installation settings; waits until it answers.
start_server() {
  port="$(free_port)"
  password="load-password-$RANDOM"
  printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$port" >"$work/ServerOrvane.ini"
  (
    set -a
    # shellcheck disable=SC1091
    . "$db_dir/env"
    set +a
    export ORVANE_SERVICE_PASSWORD="$password" ORVANE_ACCESS_LOG=0
    for kv in "$@"; do export "${kv?}"; done
    exec "$server_bin" --config "$work/ServerOrvane.ini" --start-delay 0
  ) >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    if curl -fsS -u "root:$password" "http://127.0.0.1:$port/hora" >/dev/null 2>&1; then return 0; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  tail -20 "$work/server.log" >&2
  echo "the server did not start" >&2
  exit 1
}

# sample_rss FILE: one "<epoch ms> <VmRSS kB>" line per second while the server runs.
sample_rss() {
  while kill -0 "$server_pid" 2>/dev/null; do
    awk -v t="$(now_ms)" '/^VmRSS/ {print t, $2}' "/proc/$server_pid/status" 2>/dev/null || true
    sleep 1
  done >"$1"
}

server_alive() {
  kill -0 "$server_pid" 2>/dev/null &&
    curl -fsS -m 5 -u "root:$password" "http://127.0.0.1:$port/hora" >/dev/null 2>&1
}
