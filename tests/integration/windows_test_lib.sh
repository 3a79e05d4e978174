# What the Windows tests under Wine share, sourced by their scripts (which set $wine and $work):
# a Wine program kept running and the wait for /hora; and scripts/common.sh (free_port, waits).

# shellcheck source=../../scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

# Wine ends its services when no ordinary program is left running: one is kept until the test
# ends (the caller kills $keeper).
keep_wine_running() {
  mkfifo "$work/hold"
  "$wine" cmd.exe <"$work/hold" >/dev/null 2>&1 &
  keeper=$!
  exec 9>"$work/hold"
}

# Prints the body of /hora on port $1 with the service password $2, once the service answers
# (30 s at most); true when it is the clock's reply.
wait_for_hora() {
  local body=""
  for _ in $(seq 1 150); do
    body=$(curl -s -m 2 -u "root:$2" "http://127.0.0.1:$1/hora")
    [ -n "$body" ] && break
    sleep 0.2
  done
  echo "$body"
  [[ "$body" =~ ^\{\"HORA\":\"[0-9]{2}:[0-9]{2}:[0-9]{2}\"\}$ ]]
}
