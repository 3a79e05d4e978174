# Helpers of the scripts, the load scripts and the shell tests (sourced, by a path relative to
# the sourcing script): free ports, passwords, scratch space, and waiting on a log or a process.
# shellcheck shell=bash

common_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# A TCP port on 127.0.0.1 that nothing listens on now (one implementation, shared with the
# Python tests).
free_port() { /usr/bin/python3 "$common_dir/free_port.py"; }

# A random password of URL-safe characters: nothing to escape in SQL, option files or the shell.
new_password() { /usr/bin/python3 -c 'import secrets; print(secrets.token_urlsafe(18))'; }

# Where to put a throwaway database: /dev/shm when it can be written (in memory, so it starts
# and writes fast), else the temporary folder.
scratch_base() {
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then echo /dev/shm; else echo "${TMPDIR:-/tmp}"; fi
}

# Waits up to $3 seconds until the file $1 has a line holding the text $2 after its first $5
# lines (default 0: a log that an earlier run wrote is not read again); fails sooner when the
# process $4 (if given) has ended without writing it.
wait_for_line() {
  local file="$1" text="$2" secs="$3" pid="${4:-}" skip="${5:-0}"
  for _ in $(seq 1 $((secs * 20))); do
    awk -v skip="$skip" -v text="$text" 'NR > skip && index($0, text) { found = 1; exit }
      END { exit !found }' "$file" 2>/dev/null && return 0
    [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Waits up to $2 seconds for the process $1 to end; fails when it still runs.
wait_gone() {
  for _ in $(seq 1 $(($2 * 20))); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.05
  done
  ! kill -0 "$1" 2>/dev/null
}

# Asks the process $1 to stop and waits up to 30 s; fails when it still runs.
term_and_wait() {
  kill -CONT "$1" 2>/dev/null || true  # a stopped process cannot act on TERM
  kill -TERM "$1" 2>/dev/null || true
  wait_gone "$1" 30
}
