#!/usr/bin/env bash
# Database faults under the mixed load, against the server and a throwaway database:
#   a) SIGKILL of mariadbd, a few seconds down, started again on the same data and port;
#   b) SIGSTOP of mariadbd for a while (ORVANE_DB_READ_TIMEOUT_S=2), then SIGCONT;
#   c) a large external-order upload interrupted by a SIGKILL: all of its records or none.
#   bench/db_faults.sh [seconds]       (seconds of load around each of a and b; default 30)
# PASS when every reply is one its event gives (database-error replies included), the server
# stays up, it serves again within 1 s of the database accepting connections, no request waits
# on a stopped database past the deadline (plus the time to write the reply), every accepted
# order is stored, and the interrupted upload left all or none.
set -euo pipefail
secs="${1:-30}"
conns="${MIXED_LOAD_CONNECTIONS:-64}"
deadline_s=2
# shellcheck source=bench/server_env.sh
. "$(dirname "$0")/server_env.sh"

build_programs
start_database
start_server ORVANE_DB_READ_TIMEOUT_S="$deadline_s"
status=0
fail() { echo "FAIL: $*"; status=1; }

driver_load() {  # events-file
  "$driver_bin" load --port "$port" --password "$password" --db-env "$db_dir/env" \
    --seconds "$secs" --connections "$conns" --faults --events "$1" \
    --deadline-ms $((deadline_s * 1000))
}
restart_database() {
  "$root/scripts/db" restart "$db_dir" 2>"$work/restart.log" || { cat "$work/restart.log"; exit 1; }
  db_pid="$(cat "$db_dir/pid")"
}

# under_load NAME WHAT FAULT: the mixed load with FAULT run a third of the way in; FAULT notes the
# times of what it does in the events file, from which the driver takes its figures.
under_load() {
  local name="$1" what="$2" fault="$3" driver
  events="$work/events-$name"
  : >"$events"
  driver_load "$events" >"$work/$name.out" 2>&1 &
  driver=$!
  sleep $((secs / 3))
  "$fault"
  wait "$driver" || fail "load during the $what"
  cat "$work/$name.out"
  server_alive || fail "the server is gone after the $what"
}
note() { echo "$1 $(now_ms)" >>"$events"; }
kill_and_restart() {
  note kill
  kill -KILL "$db_pid"
  sleep 3
  restart_database
  note up
}
stop_and_continue() {
  note stop
  kill -STOP "$db_pid"
  sleep $((4 * deadline_s))
  note cont
  kill -CONT "$db_pid"
}

echo "== a) SIGKILL of the database during the load ($secs s, $conns connections)"
under_load kill SIGKILL kill_and_restart

echo "== b) SIGSTOP of the database for $((4 * deadline_s)) s (deadline ${deadline_s} s)"
under_load stop SIGSTOP stop_and_continue

echo "== c) an external-order upload interrupted by a SIGKILL of the database"
rows="${FAULT_UPLOAD_ROWS:-100000}"
count_rows() {
  echo "select count(*) from pedidoexterno where contole = '$1'" |
    "$root/scripts/db" sql "$db_dir" -N
}
# The same upload uninterrupted first: it is stored whole, and it shows how long it takes.
marker="whole-$RANDOM"
reply="$("$driver_bin" external --port "$port" --password "$password" --rows "$rows" --marker "$marker")"
stored="$(count_rows "$marker")"
echo "uninterrupted upload of $rows records: reply ${reply%% *}, $(cut -d' ' -f2 <<<"$reply") ms, $stored stored"
[ "${reply%% *}" = 200 ] && [ "$stored" = "$rows" ] || fail "the uninterrupted upload was not stored whole"

marker="cut-$RANDOM"
"$driver_bin" external --port "$port" --password "$password" --rows "$rows" --marker "$marker" \
  >"$work/c.out" 2>&1 &
driver=$!
# Killed once the server runs its insert.
seen=""
for _ in $(seq 1 600); do
  if echo "select count(*) from information_schema.processlist where info like 'insert into pedidoexterno%'" |
      "$root/scripts/db" sql "$db_dir" -N 2>/dev/null | grep -q '^[1-9]'; then
    seen=1
    break
  fi
  sleep 0.05
done
[ -n "$seen" ] || echo "(the insert was not seen running; killing all the same)"
kill -KILL "$db_pid"
t_kill=$(now_ms)
wait "$driver" || true
reply="$(cat "$work/c.out")"
echo "interrupted upload: reply after $(($(now_ms) - t_kill)) ms from the kill: ${reply:0:160}"
sleep 1
restart_database
stored="$(count_rows "$marker")"
echo "after the restart: $stored of $rows records stored"
if [ "$stored" != 0 ] && [ "$stored" != "$rows" ]; then fail "a part of the upload was stored"; fi
if [ "${reply%% *}" = 200 ] && [ "$stored" != "$rows" ]; then fail "accepted but not stored"; fi
server_alive || fail "the server is gone after the interrupted upload"

if [ "$status" -eq 0 ]; then echo "PASS"; else echo "FAIL"; fi
exit "$status"
