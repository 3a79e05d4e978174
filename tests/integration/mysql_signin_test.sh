#!/usr/bin/env bash
# The program's first sign-in to a MySQL that has just restarted, when MySQL has no cached
# caching_sha2_password sign-in: without TLS (the password encrypted with the RSA key the server
# sends, or with a copy read from a file), with TLS required, and with the certificate verified.
# Each case restarts MySQL and signs in through `--check-config`.
#
#   mysql_signin_test.sh PROGRAM SCRIPTS_MYSQL [WINE]   (WINE: run a Windows PROGRAM under it)
set -uo pipefail
program="$(realpath "$1")"
mysql="$2"
wine="${3:-}"
work="$(mktemp -d)"
cleanup() {
  "$mysql" stop "$work/db" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
# A path as the program sees it: under Wine the root of the file system is drive Z:.
native() {
  local p
  p="$(realpath "$1")"
  if [ -n "$wine" ]; then p="Z:${p//\//\\}"; fi
  echo "$p"
}

"$mysql" start "$work/db" >/dev/null 2>"$work/db.log" || { cat "$work/db.log"; fail "MySQL did not start"; }
eval "$(sed -e 's/^export //' "$work/db/env")"
printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=9087\r\n' >"$work/ServerOrvane.ini"
[ -f "$ORVANE_DB_TEST_CA_FILE" ] && [ -f "$ORVANE_DB_TEST_RSA_KEY" ] || fail "no CA or RSA key file"
ca="$(native "$ORVANE_DB_TEST_CA_FILE")"
key="$(native "$ORVANE_DB_TEST_RSA_KEY")"

# Restarts MySQL and prints what --check-config says with the given settings.
sign_in() {
  "$mysql" restart "$work/db" >/dev/null 2>"$work/db.log" || { cat "$work/db.log"; fail "no restart"; }
  env ORVANE_SERVICE_PASSWORD=test-only-password ORVANE_DB_PORT="$ORVANE_DB_PORT" \
    ORVANE_DB_PASSWORD="$ORVANE_DB_PASSWORD" "$@" $wine "$program" \
    --config "$(native "$work/ServerOrvane.ini")" --check-config 2>&1 | tr -d '\r'
}

check() {  # what  expected-line  settings...
  local what="$1" expect="$2" out
  shift 2
  out="$(sign_in "$@")"
  # Matched in the shell: `echo | grep -q` fails under pipefail when grep stops reading early.
  [[ "$out" == *"ready to serve"* ]] || { echo "$out"; fail "$what: the sign-in failed"; }
  [[ "$out" == *"$expect"* ]] || { echo "$out"; fail "$what: expected '$expect'"; }
  echo "ok: $what"
}

check "no TLS, the key asked of the server" "no TLS)"
check "no TLS, the key from a file" "no TLS)" ORVANE_DB_RSA_PUBLIC_KEY_FILE="$key"
# Another key in the file: the server cannot read the password, so the file is what was used.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 2>/dev/null |
  openssl pkey -pubout -out "$work/other.pem" 2>/dev/null || fail "openssl"
out="$(sign_in ORVANE_DB_RSA_PUBLIC_KEY_FILE="$(native "$work/other.pem")")"
[[ "$out" != *"ready to serve"* ]] || fail "a sign-in with another server's key succeeded"
echo "ok: no TLS, another server's key refused"
check "TLS required" "encrypted with" ORVANE_DB_TLS=required
check "TLS verified" "encrypted with" ORVANE_DB_TLS=verify ORVANE_DB_TLS_CA_FILE="$ca"
echo "passed"
