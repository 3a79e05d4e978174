# The part of scripts/db (MariaDB) and scripts/mysql (MySQL) that does not depend on the server:
# a throwaway instance with its own data directory, recorded in a state DIR so that stop,
# restart and sql find exactly that process. Sourced; `main "$@"` runs the command line.
#
# The sourcing script sets `product` (for messages) and defines:
#   start_server      make the data directory, initialise it, `launch` the server, `load_sql`,
#                     `write_env`
#   run_server ARGS   start the server in the background (so that $! is its PID), ARGS after
#                     --no-defaults
#   client_command    set the array `client` to the command of its command-line client
# shellcheck shell=bash disable=SC2154

# shellcheck source=common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

db_name="roziza"
lib_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { echo "${0##*/}: $*" >&2; }

usage() {
  echo "usage: $0 start|stop|restart|sql DIR" >&2
  exit 2
}

# The PID recorded in DIR, if that process is still our server (a stale file may name a PID
# the system has since given to another program).
live_pid() {
  local pid data
  [ -f "$state/pid" ] && [ -f "$state/datadir" ] || return 1
  pid="$(cat "$state/pid")"
  data="$(cat "$state/datadir")"
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  [ -r "/proc/$pid/cmdline" ] || return 1
  tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qx -- "--datadir=$data/data" || return 1
  echo "$pid"
}

# Values written into SQL string literals and option files.
sql_quote() { local v="${1//\\/\\\\}"; printf "'%s'" "${v//\'/\'\'}"; }
cnf_quote() { local v="${1//\\/\\\\}"; printf '"%s"' "${v//\"/\\\"}"; }
# Bare when safe, else single-quoted: readable by the shell and by simple KEY=VALUE readers.
sh_quote() {
  if [[ "$1" =~ ^[A-Za-z0-9_.,:/@%+=-]+$ ]]; then printf '%s' "$1"
  else printf "'%s'" "${1//\'/\'\\\'\'}"; fi
}

# Seconds since the date +%s%N stamp $1, to the millisecond.
elapsed() {
  local ms=$((($(date +%s%N) - $1) / 1000000))
  printf '%d.%03d s' $((ms / 1000)) $((ms % 1000))
}

# A new data directory (on /dev/shm when there is one) holding our marker, recorded in DIR.
make_data_dir() {
  local data
  data="$(mktemp -d "$(scratch_base)/orvane-$1.XXXXXX")"
  touch "$data/.orvane-db"
  echo "$data" >"$state/datadir"
  echo "$data"
}

# Sets `password` from ORVANE_DB_PASSWORD, or to a new random one (and then sets `generated`).
pick_password() {
  password="${ORVANE_DB_PASSWORD:-}"
  generated=""
  if [ -z "$password" ]; then
    password="$(new_password)"
    generated=1
  fi
}

remove_data() {
  local data
  [ -f "$state/datadir" ] || return 0
  data="$(cat "$state/datadir")"
  # Only a directory this script made: it carries our marker file.
  if [ -n "$data" ] && [ -f "$data/.orvane-db" ]; then rm -rf -- "$data"; fi
  rm -f "$state/datadir" "$state/pid" "$state/client.cnf" "$state/env" "$state/args" \
    "$state/sysroot"
}

do_stop() {
  local pid
  if pid="$(live_pid)" && ! term_and_wait "$pid"; then
    say "$product (PID $pid) did not stop in 30 s; killing it"
    kill -KILL "$pid" 2>/dev/null || true
    sleep 0.2
  fi
  remove_data
}

# Waits until the server with PID $1 logs "ready for connections" after line $2 of its error
# log $3; fails when it exits first or takes longer than 30 s.
wait_ready() { wait_for_line "$3" "ready for connections" 30 "$1" "$2"; }

# First start of the server on data directory $1 with the options in `server_args` and the
# init file $2. A port taken between the probe and the bind makes the server exit: try another.
# Sets `port` and `pid`; the options go to DIR/args for a restart on the same data and port
# (the init file is read at first start only).
launch() {
  local data="$1" init="$2"
  for _ in 1 2 3; do
    port="$(free_port)"
    : >"$data/error.log"
    printf '%s\0' "${server_args[@]}" --port="$port" >"$state/args"
    run_server "${server_args[@]}" --port="$port" --init-file="$init"
    pid=$!
    echo "$pid" >"$state/pid"
    wait_ready "$pid" 0 "$data/error.log" && return 0
    # Still running but not ready: not a port clash, so another port would not help.
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
      return 1
    fi
  done
  return 1
}

# The client options for user root over the socket $1.
write_client_cnf() {
  {
    echo "[client]"
    echo "user=root"
    echo "password=$(cnf_quote "$password")"
    echo "socket=$1"
    echo "default-character-set=utf8mb4"
  } >"$state/client.cnf"
}

# Loads sql/ into the database; on failure shows why and stops the instance.
load_sql() {
  local data="$1" file
  client_command
  for file in schema demo_data; do
    if ! "${client[@]}" --defaults-file="$state/client.cnf" "$db_name" \
        <"$lib_root/sql/$file.sql" 2>>"$data/load.log"; then
      cat "$data/load.log" >&2
      say "loading sql/$file.sql failed; stopping"
      do_stop
      exit 1
    fi
  done
}

# Writes DIR/env and prints it: the address and account, then the KEY VALUE pairs given.
write_env() {
  {
    echo "export ORVANE_DB_HOST=127.0.0.1"
    echo "export ORVANE_DB_PORT=$port"
    echo "export ORVANE_DB_USER=root"
    echo "export ORVANE_DB_PASSWORD=$(sh_quote "$password")"
    echo "export ORVANE_DB_NAME=$db_name"
    while [ $# -ge 2 ]; do
      echo "export $1=$(sh_quote "$2")"
      shift 2
    done
  } >"$state/env"
  cat "$state/env"
  [ -z "$generated" ] || say "generated a root password; it is in $state/env"
}

do_restart() {
  local pid data args=() lines t0
  t0=$(date +%s%N)
  if [ ! -f "$state/args" ] || [ ! -f "$state/datadir" ]; then
    say "no instance recorded in $state"
    exit 1
  fi
  data="$(cat "$state/datadir")"
  if pid="$(live_pid)" && ! term_and_wait "$pid"; then
    say "$product (PID $pid) did not stop in 30 s"
    exit 1
  fi
  mapfile -d '' args <"$state/args"
  lines=$(wc -l <"$data/error.log" 2>/dev/null || echo 0)
  run_server "${args[@]}"
  pid=$!
  echo "$pid" >"$state/pid"
  if ! wait_ready "$pid" "$lines" "$data/error.log"; then
    tail -n +"$((lines + 1))" "$data/error.log" >&2 || true
    say "$product did not start again"
    exit 1
  fi
  say "$product up again (PID $pid, data in $data) in $(elapsed "$t0")"
}

main() {
  [ $# -ge 2 ] || usage
  local cmd="$1"
  state="$2"
  shift 2
  case "$cmd" in
    start)
      mkdir -p "$state"
      state="$(cd "$state" && pwd)"
      # One instance per DIR: one left over by an interrupted run is replaced.
      if pid="$(live_pid)"; then say "stopping the instance left running from $state (PID $pid)"; fi
      do_stop
      start_server
      ;;
    restart)
      state="$(cd "$state" && pwd)"
      do_restart
      ;;
    stop)
      [ -d "$state" ] || exit 0
      state="$(cd "$state" && pwd)"
      do_stop
      ;;
    sql)
      if [ ! -f "$state/client.cnf" ] || ! live_pid >/dev/null; then
        say "no instance running from $state"
        exit 1
      fi
      client_command
      exec "${client[@]}" --defaults-file="$state/client.cnf" "$db_name" "$@"
      ;;
    *) usage ;;
  esac
}
