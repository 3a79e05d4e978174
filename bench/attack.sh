#!/usr/bin/env bash
# Attack run: what one hostile client costs the server, and what it costs the app meanwhile.
#   bench/attack.sh [--before BIN] [--after BIN] [--windows EXE] [--seconds S] [--classes LIST]
#                   [--out FILE]
# One throwaway demo database; for each server program (before, after, and the Windows build
# under Wine) and each attack class, a fresh server on free ports (plain and HTTPS) attacked
# from 127.0.0.1 for S seconds (default 8) while an honest client on 127.0.0.2 asks /hora and
# /getClientes?cod=N every 20 ms. Prints one table (also written to FILE, default
# attack-results.txt). --after defaults to the release server of ORVANE_BUILD_DIR or build/bench,
# built as the load scripts build it. ATTACK_RSS_CAP_MB (default 4096): a server past it is
# killed, since the machine is shared. Classes: bench/attack.py's CLASSES.
set -euo pipefail
before="" after="" windows="" seconds=8 classes="" out="attack-results.txt"
while [ $# -gt 0 ]; do
  case "$1" in
    --before) before="$(realpath "$2")"; shift 2 ;;
    --after) after="$(realpath "$2")"; shift 2 ;;
    --windows) windows="$(realpath "$2")"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --classes) classes="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) sed -n '2,3p' "$0" >&2; exit 2 ;;
  esac
done
out="$(realpath -m "$out")"
# shellcheck source=bench/server_env.sh
. "$(dirname "$0")/server_env.sh"

if [ -z "$after" ]; then
  build_programs
  after="$server_bin"
else
  "$root/scripts/install-deps" >/dev/null
fi
# Ten thousand held connections on each side.
ulimit -n "$(ulimit -Hn)"

cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout tls.key -out tls.pem >/dev/null 2>&1
chmod 600 tls.key

start_database
clients=$(echo "select max(codcli) from cadcliente" | "$root/scripts/db" sql "$db_dir" -N)
servers=()
[ -z "$before" ] || servers+=(--server "before=$before")
servers+=(--server "after=$after")
[ -z "$windows" ] || servers+=(--windows "$windows")
export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/serverorvane-windows/wine}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
(
  set -a
  # shellcheck disable=SC1091
  . "$db_dir/env"
  set +a
  exec /usr/bin/python3 "$root/bench/attack.py" "${servers[@]}" --seconds "$seconds" \
    ${classes:+--classes "$classes"} --clients "$clients" --cert "$work/tls.pem" \
    --key "$work/tls.key" --work "$work" --out "$out" --rss-cap-mb "${ATTACK_RSS_CAP_MB:-4096}"
)
echo "table written to $out" >&2
