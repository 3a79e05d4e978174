#!/usr/bin/env bash
# The setup program under Wine, silent: installed as the service it serves /hora against the
# test database, and the silent uninstall removes the programs and the service and keeps the
# settings; installed as the window, it leaves the logon entry and the Start-menu entry and no
# service. No password lands in the settings file or the service's log.
#
#   windows_setup_test.sh SETUP.exe      (ORVANE_TEST_DB_ENV names the test database)
set -uo pipefail
setup="$(realpath "$1")"
wine="${ORVANE_WINE:-/usr/lib/wine/wine64}"
: "${WINEPREFIX:?the Windows tests run in a Wine prefix of their own}"
data="$WINEPREFIX/drive_c/ProgramData/ServerOrvane"
programs="$WINEPREFIX/drive_c/Program Files/ServerOrvane"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Server Orvane.lnk"
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
work="$(mktemp -d)"
keeper=""
uninstall() {
  [ -f "$programs/uninstall.exe" ] || return 0
  "$wine" "$programs/uninstall.exe" /S >/dev/null 2>&1
  # The uninstaller runs on from a copy of itself: wait for it to be through.
  for _ in $(seq 1 300); do
    [ -e "$programs/serverorvane.exe" ] || [ -e "$programs/uninstall.exe" ] || return 0
    sleep 0.2
  done
}
cleanup() {
  uninstall
  [ -n "$keeper" ] && kill "$keeper" 2>/dev/null
  rm -rf "$data" "$programs" "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- log"
  tail -n 30 "$data/ServerOrvane.log" 2>/dev/null
  exit 1
}
# shellcheck disable=SC1090
source "$ORVANE_TEST_DB_ENV"
# shellcheck source=windows_test_lib.sh
source "$(dirname "$0")/windows_test_lib.sh"
port=$(free_port)
password="service-pw-$RANDOM$RANDOM"
keep_wine_running
rm -rf "$data" "$programs"

# A silent install without the service password is refused.
"$wine" "$setup" /S /MODE=service >/dev/null 2>&1 && fail "installed without a service password"
[ -e "$programs/serverorvane.exe" ] && fail "installed without a service password"

# ---- The service ---------------------------------------------------------------------------
"$wine" "$setup" /S /MODE=service /DBHOST=127.0.0.1 "/DBPORT=$ORVANE_DB_PORT" \
  "/DBPASSWORD=$ORVANE_DB_PASSWORD" "/SERVICEPASSWORD=$password" "/PORT=$port" ||
  fail "the silent install failed ($?)"
for f in serverorvane.exe serverorvane-console.exe uninstall.exe; do
  [ -f "$programs/$f" ] || fail "$f is not under Program Files"
done
tr -d '\r' <"$data/ServerOrvane.ini" >"$work/ini"
grep -qx 'Endereco=127.0.0.1' "$work/ini" && grep -qx "Porta=$port" "$work/ini" ||
  fail "the settings file: $(cat "$work/ini")"
grep -q "ORVANE_SERVICE_PASSWORD=$password" "$data/secrets" || fail "the secrets file"
body=$(wait_for_hora "$port" "$password") || fail "the service answered /hora with: $body"
echo "installed as the service, it answered /hora: $body"
for secret in "$password" "$ORVANE_DB_PASSWORD"; do
  grep -q -- "$secret" "$data/ServerOrvane.ini" "$data/ServerOrvane.log" 2>/dev/null &&
    fail "a password is in the settings file or the log"
done

uninstall
for f in serverorvane.exe serverorvane-console.exe uninstall.exe; do
  [ -e "$programs/$f" ] && fail "$f is still there after the uninstall"
done
"$wine" sc.exe query ServerOrvane >"$work/query" 2>&1 && grep -q -i "running\|stopped" "$work/query" &&
  fail "the service is still there after the uninstall"
code=$(curl -s -m 2 -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/hora")
[ "$code" = "000" ] || fail "the port still answers after the uninstall ($code)"
[ -f "$data/ServerOrvane.ini" ] && [ -f "$data/secrets" ] || fail "the uninstall removed the settings"
echo "uninstalled: programs and service gone, settings kept"

# ---- The window ----------------------------------------------------------------------------
"$wine" "$setup" /S /MODE=window /DBHOST=127.0.0.1 "/DBPORT=$ORVANE_DB_PORT" \
  "/DBPASSWORD=$ORVANE_DB_PASSWORD" "/SERVICEPASSWORD=$password" "/PORT=$port" ||
  fail "the silent install as the window failed"
"$wine" reg.exe query "$run_key" /v ServerOrvane 2>/dev/null | grep -q 'serverorvane-console.exe' ||
  fail "no logon entry for the window"
[ -f "$menu" ] || fail "no Start-menu entry for the window"
"$wine" sc.exe query ServerOrvane >"$work/query" 2>&1 && grep -q -i "running" "$work/query" &&
  fail "a service runs in window mode"
# The installed window, as the logon starts it, on a display of its own: it finds the settings
# and secrets in %ProgramData%\ServerOrvane and starts serving five seconds later.
env -u ORVANE_DB_PASSWORD -u ORVANE_DB_PORT -u ORVANE_DB_NAME \
  xvfb-run -a -s "-screen 0 1024x768x24" "$wine" explorer "/desktop=orvane-setup-$$,1024x768" \
  'C:\Program Files\ServerOrvane\serverorvane-console.exe' >/dev/null 2>&1 &
window=$!
body=$(wait_for_hora "$port" "$password") || fail "the installed window answered /hora with: $body"
echo "installed as the window, it answered /hora: $body"
# The uninstall ends the window too.
uninstall
wait_gone "$window" 20 || fail "the window still runs after the uninstall"
"$wine" reg.exe query "$run_key" /v ServerOrvane >/dev/null 2>&1 && fail "the logon entry stayed"
[ -e "$menu" ] && fail "the Start-menu entry stayed"
echo "windows setup: all checks passed"
