#!/usr/bin/env bash
# The Windows service under Wine: install, start, answer /hora, stop cleanly, remove. Its
# settings and secrets live under %ProgramData%\ServerOrvane, where it also writes its log.
#
#   windows_service_test.sh WINDOWS_PROGRAM      (ORVANE_TEST_DB_ENV names the test database)
set -uo pipefail
exe="$(realpath "$1")"
wine="${ORVANE_WINE:-/usr/lib/wine/wine64}"
: "${WINEPREFIX:?the Windows tests run in a Wine prefix of their own}"
data="$WINEPREFIX/drive_c/ProgramData/ServerOrvane"
work="$(mktemp -d)"
keeper=""
cleanup() {
  "$wine" "$exe" service remove >/dev/null 2>&1
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null
  rm -rf "$data" "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- log"
  cat "$data/ServerOrvane.log" 2>/dev/null | tail -n 30
  exit 1
}
# shellcheck disable=SC1090
source "$ORVANE_TEST_DB_ENV"
# shellcheck source=windows_test_lib.sh
source "$(dirname "$0")/windows_test_lib.sh"
port=$(free_port)
password="service-pw-$RANDOM$RANDOM"
keep_wine_running

rm -rf "$data"
mkdir -p "$data"
printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$port" >"$data/ServerOrvane.ini"
printf 'ORVANE_SERVICE_PASSWORD=%s\r\nORVANE_DB_PORT=%s\r\nORVANE_DB_PASSWORD=%s\r\nORVANE_DB_NAME=%s\r\n' \
  "$password" "$ORVANE_DB_PORT" "$ORVANE_DB_PASSWORD" "$ORVANE_DB_NAME" >"$data/secrets"

out=$("$wine" "$exe" service install 2>&1) || fail "install: $out"
echo "$out"
out=$("$wine" "$exe" service start 2>&1) || fail "start: $out"
echo "$out"
body=$(wait_for_hora "$port" "$password") || fail "the service answered /hora with: $body"
echo "the service answered /hora: $body"
out=$("$wine" "$exe" service stop 2>&1) || fail "stop: $out"
echo "$out"
grep -q "Service stopped" "$data/ServerOrvane.log" || fail "no clean stop in the service's log"
grep -q -- "$password" "$data/ServerOrvane.log" && fail "the password is in the log"
code=$(curl -s -m 2 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/hora")
[ "$code" = "000" ] || fail "the port still answers after the stop ($code)"
out=$("$wine" "$exe" service remove 2>&1) || fail "remove: $out"
echo "$out"
"$wine" sc.exe query ServerOrvane >"$work/query" 2>&1 && grep -q RUNNING "$work/query" &&
  fail "the service is still there after remove"
echo "windows service: all checks passed"
