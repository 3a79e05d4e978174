#!/usr/bin/env bash
# HTTPS beside plain HTTP, in the real program: a throwaway CA and server certificate, the same
# reply on both ports, certificate verification, TLS 1.2 as the floor, the request deadline
# over a stalled handshake, plain HTTP on the HTTPS port, the connection cap shared by both
# ports, a stop with a handshake pending, and the start-up errors for bad key settings.
#   tls_test.sh SERVERORVANE
set -uo pipefail
bin="$(realpath "$1")"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- output"; cat "$work/out" 2>/dev/null; exit 1; }
# shellcheck source=../../scripts/common.sh
source "$(dirname "$0")/../../scripts/common.sh"
# Seconds (with fractions) since the epoch.
now() { date +%s.%N; }
elapsed() { /usr/bin/python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$1" "$2"; }

# A CA and a server certificate for 127.0.0.1 and localhost.
cd "$work" || exit 1
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvane Test CA" \
  -keyout ca.key -out ca.pem >/dev/null 2>&1 || fail "CA"
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr \
  >/dev/null 2>&1 || fail "server key"
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile san.ext -out server.pem >/dev/null 2>&1 || fail "server certificate"
chmod 600 server.key

port=$(free_port)
tls_port=$(free_port)
[ "$port" != "$tls_port" ] || tls_port=$(free_port)
# Nothing listens on the database port: the service keeps serving without it, and /hora
# needs none.
db_port=$(free_port)
printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$port" > s.ini
export ORVANE_SERVICE_PASSWORD="tls-test-password" ORVANE_DB_PORT="$db_port" ORVANE_TLS_PORT="$tls_port"
export ORVANE_TLS_CERT_FILE="$work/server.pem" ORVANE_TLS_KEY_FILE="$work/server.key"
unset ORVANE_SECRETS_FILE
auth=(-u "root:$ORVANE_SERVICE_PASSWORD")

# 1. Key settings that cannot work stop the program before it serves, with a clear message.
ORVANE_TLS_KEY_FILE="$work/missing.key" "$bin" --config s.ini --start-delay 0 >out 2>&1
rc=$?
[ "$rc" -eq 2 ] || fail "a missing key file gave status $rc"
grep -q "missing.key" out && grep -q "ORVANE_TLS_KEY_FILE" out || fail "no message naming the key file"
ORVANE_TLS_KEY_FILE= "$bin" --config s.ini --start-delay 0 >out 2>&1
rc=$?
[ "$rc" -eq 2 ] && grep -q "ORVANE_TLS_KEY_FILE is not" out || fail "no key file set: status $rc"
# --check-config says the same, loads good files, and finds a key of another certificate.
ORVANE_TLS_KEY_FILE="$work/missing.key" "$bin" --config s.ini --check-config >out 2>&1
grep -q "^FAIL .*missing.key" out || fail "--check-config does not report the missing key"
"$bin" --config s.ini --check-config >out 2>&1
grep -q "^ok   HTTPS on port $tls_port: certificate .*CN *= *localhost" out || fail "--check-config on good files"
ORVANE_TLS_KEY_FILE="$work/ca.key" "$bin" --config s.ini --check-config >out 2>&1
grep -q "^FAIL HTTPS: .*does not belong to the certificate" out || fail "a key of another certificate"
# A key others can read is a warning.
cp server.key open.key && chmod 644 open.key
ORVANE_TLS_KEY_FILE="$work/open.key" "$bin" --config s.ini --check-config >out 2>&1
grep -q "^WARN The TLS key file .*open.key can be read by other users" out || fail "no warning for a readable key"

# 2. Both ports serving; a short deadline and a cap of three connections.
ORVANE_REQUEST_TIMEOUT_MS=2000 ORVANE_MAX_CONNECTIONS=3 \
  "$bin" --config s.ini --start-delay 0 >out 2>&1 &
pid=$!
wait_for_line out "Service started" 10
grep -q "Service started on port $port, HTTPS on port $tls_port" out || fail "the service did not start"

# The same reply on both ports (asked again if the clock ticked in between).
for _ in 1 2 3; do
  plain=$(curl -s "${auth[@]}" "http://127.0.0.1:$port/hora")
  secure=$(curl -s --cacert ca.pem "${auth[@]}" "https://127.0.0.1:$tls_port/hora")
  [ "$plain" = "$secure" ] && break
done
[[ "$secure" =~ ^\{\"HORA\":\"[0-9]{2}:[0-9]{2}:[0-9]{2}\"\}$ ]] || fail "HTTPS /hora: $secure"
[ "$plain" = "$secure" ] || fail "HTTP and HTTPS differ: $plain / $secure"
code=$(curl -s -o /dev/null -w '%{http_code}' --cacert ca.pem "https://localhost:$tls_port/hora")
[ "$code" = "401" ] || fail "HTTPS without credentials got $code"
for _ in $(seq 1 20); do grep -q "GET /hora 401" out && break; sleep 0.1; done
grep -q "GET /hora 401" out || fail "no access line for the HTTPS request"

# Verification: without the CA the client refuses the server.
curl -s -o /dev/null "${auth[@]}" "https://127.0.0.1:$tls_port/hora"
rc=$?
[ "$rc" -eq 60 ] || fail "curl without --cacert ended with $rc, not a verification failure (60)"
# TLS 1.2 is accepted, TLS 1.1 is not (the client is told to allow it).
code=$(curl -s -o /dev/null -w '%{http_code}' --cacert ca.pem "${auth[@]}" --tls-max 1.2 \
  "https://127.0.0.1:$tls_port/hora")
[ "$code" = "200" ] || fail "TLS 1.2 got $code"
echo | openssl s_client -connect "127.0.0.1:$tls_port" -tls1_1 -cipher 'DEFAULT@SECLEVEL=0' \
  >s_client.out 2>&1
grep -q "no protocols available" s_client.out && fail "openssl s_client cannot offer TLS 1.1 here"
grep -q "Cipher is (NONE)" s_client.out && grep -q "alert protocol version" s_client.out ||
  { cat s_client.out; fail "TLS 1.1 was not refused"; }

# Key exchange only on X25519, P-256 and P-384: a client that offers nothing else but a large
# finite-field group is refused.
echo | openssl s_client -connect "127.0.0.1:$tls_port" -groups ffdhe8192 >s_client.out 2>&1 || true
grep -q "Cipher is (NONE)" s_client.out || { cat s_client.out; fail "ffdhe8192 was accepted"; }
for group in X25519 P-256 P-384; do
  echo | openssl s_client -connect "127.0.0.1:$tls_port" -groups "$group" -CAfile ca.pem \
    >s_client.out 2>&1 || true
  grep -q "Verify return code: 0" s_client.out || { cat s_client.out; fail "$group was refused"; }
done

# Plain HTTP on the HTTPS port: closed without a reply, and the port still serves.
reply=$(curl -s -m 20 "${auth[@]}" "http://127.0.0.1:$tls_port/hora")
rc=$?
[ -z "$reply" ] && [ "$rc" -ne 0 ] && [ "$rc" -ne 28 ] || fail "plain HTTP on the HTTPS port: rc $rc, reply $reply"

# A handshake that never comes: the connection is closed at the deadline, others are served
# meanwhile.
exec 3<>"/dev/tcp/127.0.0.1/$tls_port" || fail "connect to the HTTPS port"
start=$(now)
code=$(curl -s -o /dev/null -w '%{http_code}' --cacert ca.pem "${auth[@]}" "https://127.0.0.1:$tls_port/hora")
[ "$code" = "200" ] || fail "HTTPS during a stalled handshake got $code"
code=$(curl -s -o /dev/null -w '%{http_code}' "${auth[@]}" "http://127.0.0.1:$port/hora")
[ "$code" = "200" ] || fail "HTTP during a stalled handshake got $code"
read -r -t 30 -u 3 _
rc=$?
waited=$(elapsed "$start" "$(now)")
exec 3<&-
[ "$rc" -eq 1 ] || fail "the stalled handshake was not closed (read status $rc)"
/usr/bin/python3 -c "import sys; sys.exit(0 if 1.0 <= float(sys.argv[1]) < 20 else 1)" "$waited" ||
  fail "the stalled handshake was closed after $waited s, deadline 2 s"

# The cap counts both ports: two idle connections on the HTTPS port and one on the plain port
# leave none for a fourth.
sleep 0.3
exec 3<>"/dev/tcp/127.0.0.1/$tls_port" 4<>"/dev/tcp/127.0.0.1/$tls_port" 5<>"/dev/tcp/127.0.0.1/$port"
sleep 0.3
code=$(curl -s -o /dev/null -w '%{http_code}' "${auth[@]}" "http://127.0.0.1:$port/hora")
[ "$code" = "503" ] || fail "a request beyond the shared cap got $code"
exec 3<&- 4<&- 5<&-
code=""
for _ in $(seq 1 30); do
  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert ca.pem "${auth[@]}" "https://127.0.0.1:$tls_port/hora")
  [ "$code" = "200" ] && break
  sleep 0.2
done
[ "$code" = "200" ] || fail "HTTPS after the idle connections left got $code"

# 3. SIGTERM with a handshake pending stops at once and cleanly.
exec 3<>"/dev/tcp/127.0.0.1/$tls_port"
kill -TERM "$pid"
wait_gone "$pid" 5 || fail "still running 5 s after SIGTERM"
wait "$pid"
rc=$?
pid=""
exec 3<&-
[ "$rc" -eq 0 ] || fail "exit status $rc after SIGTERM"
grep -q "Service stopped" out || fail "no stop message"

# 4. HTTPS only, on one address: the plain port stays closed; without an HTTPS port the
# setting stops the program with a clear message.
ORVANE_HTTPS_ONLY=1 ORVANE_TLS_PORT=0 "$bin" --config s.ini --start-delay 0 >out 2>&1
rc=$?
[ "$rc" -eq 2 ] && grep -q "ORVANE_HTTPS_ONLY is set but ORVANE_TLS_PORT is not" out ||
  fail "HTTPS only without an HTTPS port: status $rc"
ORVANE_LISTEN_ADDRESS=not-an-address "$bin" --config s.ini --start-delay 0 >out 2>&1 &
pid=$!
wait_for_line out "not an IP address" 10 || fail "a listen address that is none was not reported"
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
ORVANE_HTTPS_ONLY=1 ORVANE_LISTEN_ADDRESS=127.0.0.1 "$bin" --config s.ini --start-delay 0 >out 2>&1 &
pid=$!
wait_for_line out "Service started" 10
grep -q "Service started on HTTPS port $tls_port only" out || fail "HTTPS only did not start"
code=$(curl -s -o /dev/null -w '%{http_code}' --cacert ca.pem "${auth[@]}" "https://127.0.0.1:$tls_port/hora")
[ "$code" = "200" ] || fail "HTTPS only: HTTPS got $code"
curl -s -m 5 -o /dev/null "${auth[@]}" "http://127.0.0.1:$port/hora"
rc=$?
[ "$rc" -eq 7 ] || fail "HTTPS only: the plain port answered (curl status $rc)"
kill -TERM "$pid"
wait_gone "$pid" 5 || fail "HTTPS only: still running 5 s after SIGTERM"
wait "$pid"
pid=""
echo "tls: all checks passed"
