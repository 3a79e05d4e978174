#!/usr/bin/env bash
# Mixed load: 64 simultaneous connections (one request each, Connection: close, as the app) of
# catalogue downloads, sign-ins, order uploads (header, number, items) and treatment calls
# (booking, session, taking it on a bed, billing) against the server and a throwaway database.
#   bench/mixed_load.sh [seconds]      (default 600; MIXED_LOAD_CONNECTIONS, default 64)
# Prints requests/s, p50 and p99 per kind and the server's memory (VmRSS, every second). PASS
# when every reply is one its event gives, the server stays up, its memory after the warm-up
# (the first 15 % of the run) never exceeds the warm-up's peak by more than 10 %, and every order
# and bill the server accepted is in the database.
set -euo pipefail
secs="${1:-600}"
conns="${MIXED_LOAD_CONNECTIONS:-64}"
# shellcheck source=bench/server_env.sh
. "$(dirname "$0")/server_env.sh"

build_programs
start_database
start_server
sample_rss "$work/rss" &
echo "mixed load: $conns connections for $secs s against $server_bin" >&2

status=0
t0="$(now_ms)"
"$driver_bin" load --port "$port" --password "$password" --db-env "$db_dir/env" \
  --seconds "$secs" --connections "$conns" || status=1

if server_alive; then
  echo "server: up and answering after the run"
else
  echo "FAIL: the server is gone or does not answer"
  tail -20 "$work/server.log"
  status=1
fi

# Memory over the run: before it, the peak of the warm-up (its first 15 %), the peak after, the
# end, and a sample at every tenth of the run.
if ! awk -v t0="$t0" -v secs="$secs" '
  { t = ($1 - t0) / 1000 }
  t < 0 { before = $2; next }
  t > secs { next }
  t <= secs * 0.15 { if ($2 > wmax) wmax = $2 }
  t > secs * 0.15 { if ($2 > pmax) pmax = $2; n++ }
  { last = $2; k = int(t * 10 / secs); if (!(k in tenth)) tenth[k] = $2 }
  END {
    printf "server RSS: %d KiB before the load, %d KiB peak of the warm-up (%d s), %d KiB peak " \
           "after it (%d samples, +%.1f %%), %d KiB at the end\n", before, wmax, secs * 0.15, pmax, n,
           wmax ? (pmax - wmax) * 100 / wmax : 0, last
    printf "server RSS every tenth of the run (KiB):"
    for (k = 0; k < 10; k++) if (k in tenth) printf " %d", tenth[k]
    printf "\n"
    if (n == 0 || pmax > wmax * 1.10) { print "FAIL: memory grew past the warm-up by more than 10 %"; exit 1 }
  }' "$work/rss"; then
  status=1
fi

if [ "$status" -eq 0 ]; then echo "PASS"; else echo "FAIL"; fi
exit "$status"
