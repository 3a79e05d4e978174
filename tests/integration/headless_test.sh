#!/usr/bin/env bash
# The headless program as an operator runs it: refuses to start without a service password,
# writes its settings back, serves, refuses a second copy on its settings file, keeps passwords
# out of its output and stops on SIGTERM.
set -uo pipefail
bin="$1"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- output"; cat "$work/out" 2>/dev/null; exit 1; }
# shellcheck source=../../scripts/common.sh
source "$(dirname "$0")/../../scripts/common.sh"

# 1. No service password: a clear message and status 2.
env -u ORVANE_SERVICE_PASSWORD -u ORVANE_SECRETS_FILE "$bin" --config "$work/a.ini" --start-delay 0 \
  >"$work/out" 2>&1
rc=$?
[ "$rc" -eq 2 ] || fail "expected status 2 without a password, got $rc"
grep -q "ORVANE_SERVICE_PASSWORD" "$work/out" || fail "the message does not name the setting"

# 2. A real start on a free port, with the password from a secrets file.
port=$(free_port)
printf '[Outra]\r\nChave=1\r\n[Banco]\r\nEndereco=db.local\r\nPorta=%s\r\n' "$port" > "$work/s.ini"
secret="Password-$RANDOM-$RANDOM"
printf 'ORVANE_SERVICE_PASSWORD=%s\nORVANE_DB_PASSWORD=db-%s\n' "$secret" "$secret" > "$work/secrets"
chmod 600 "$work/secrets"
env -u ORVANE_SERVICE_PASSWORD ORVANE_SECRETS_FILE="$work/secrets" \
  "$bin" --config "$work/s.ini" --start-delay 0.2 >"$work/out" 2>&1 &
pid=$!
wait_for_line "$work/out" "Service started" 5
grep -q "Service started on port $port" "$work/out" || fail "the service did not start"
body=$(curl -s -u "root:$secret" "http://127.0.0.1:$port/hora")
[[ "$body" =~ ^\{\"HORA\":\"[0-9]{2}:[0-9]{2}:[0-9]{2}\"\}$ ]] || fail "unexpected /hora reply: $body"
code=$(curl -s -o /dev/null -w '%{http_code}' -u "root:wrong" "http://127.0.0.1:$port/hora")
[ "$code" = "401" ] || fail "a wrong password got $code"

# The settings were saved as the window saves them: upper-case address, other sections kept.
grep -q "^Endereco=DB.LOCAL" "$work/s.ini" || fail "address not saved in upper case"
grep -q "^Chave=1" "$work/s.ini" || fail "another section was lost"

# A second copy on the same settings file is refused and leaves the first serving.
env -u ORVANE_SERVICE_PASSWORD ORVANE_SECRETS_FILE="$work/secrets" \
  "$bin" --config "$work/s.ini" --start-delay 0 >"$work/second" 2>&1
rc=$?
[ "$rc" -eq 3 ] || fail "a second copy got status $rc"
grep -q "already running with the settings file" "$work/second" || fail "no message for a second copy"
code=$(curl -s -o /dev/null -w '%{http_code}' -u "root:$secret" "http://127.0.0.1:$port/hora")
[ "$code" = "200" ] || fail "the first copy stopped serving after a second one tried: $code"

# So is a second copy started by another user (the settings file readable to it).
if [ "$(id -u)" -eq 0 ]; then
  chmod 755 "$work"
  # A copy of the program where the other user can reach it (a checkout under /root is not).
  cp "$bin" "$work/serverorvane-copy"
  chmod 755 "$work/serverorvane-copy"
  timeout 20 setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -u ORVANE_SECRETS_FILE ORVANE_SERVICE_PASSWORD=other-password "$work/serverorvane-copy" --config "$work/s.ini" \
    --start-delay 0 >"$work/other" 2>&1
  rc=$?
  [ "$rc" -eq 3 ] || fail "another user's copy got status $rc: $(cat "$work/other")"
  grep -q "already running with the settings file" "$work/other" ||
    fail "no message for another user's copy"
fi

# 3. SIGTERM stops it cleanly.
kill -TERM "$pid"
wait_gone "$pid" 5 || fail "still running 5 s after SIGTERM"
wait "$pid"
rc=$?
pid=""
[ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"
grep -q "Service stopped" "$work/out" || fail "no stop message"
grep -q -- "$secret" "$work/out" && fail "a password appears in the output"
echo "headless: all checks passed"
