#!/usr/bin/env bash
# Builds the Debian packages of a build tree, unpacks them into a scratch root and checks what
# an installation gets: the files, the unit, the secrets' permissions, no Qt for a headless
# host, and the unpacked program's --check-config against the test database.
#   packaging_test.sh BUILD_DIR DB_ENV_FILE
set -uo pipefail
build="$1"
dbenv="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
server=$(ls "$work"/pkg/serverorvane_*.deb 2>/dev/null | head -1)
[ -n "$server" ] || fail "no serverorvane package"
mkdir -p "$work/root"
dpkg-deb -x "$server" "$work/root"
for f in usr/bin/serverorvane usr/lib/systemd/system/serverorvane.service \
         etc/serverorvane/ServerOrvane.ini etc/serverorvane/secrets \
         usr/share/serverorvane/sql/schema.sql usr/share/serverorvane/sql/demo_data.sql; do
  [ -e "$work/root/$f" ] || fail "missing $f"
done
listing=$(dpkg-deb -c "$server")
grep -q "^-rw-r----- .*./etc/serverorvane/secrets$" <<<"$listing" || fail "secrets readable by others"
depends=$(dpkg-deb -f "$server" Depends)
[[ "$depends" == *libmariadb* ]] || fail "no dependency on the MariaDB client library: $depends"
[[ "$depends" != *qt6* && "$depends" != *Qt6* ]] || fail "the server package pulls Qt: $depends"
control=$(dpkg-deb --ctrl-tarfile "$server" | tar -t)
grep -q postinst <<<"$control" || fail "no postinst"
unit="$work/root/usr/lib/systemd/system/serverorvane.service"
for opt in "User=serverorvane" "Restart=on-failure" "NoNewPrivileges=yes" "ProtectSystem=strict"; do
  grep -q "^$opt" "$unit" || fail "unit lacks $opt"
done
if command -v systemd-analyze >/dev/null; then
  sed "s#/usr/bin/serverorvane#$work/root/usr/bin/serverorvane#g" "$unit" > "$work/serverorvane.service"
  out=$(systemd-analyze verify "$work/serverorvane.service" 2>&1)
  if grep -v -E "(Failed to|not found|No such|user|Unknown)" <<<"$out" | grep -qi "error"; then
    echo "$out"; fail "systemd-analyze verify"
  fi
fi
console=$(ls "$work"/pkg/serverorvane-console_*.deb 2>/dev/null | head -1)
if [ -n "$console" ]; then
  [[ "$(dpkg-deb -f "$console" Depends)" == *"serverorvane (="* ]] || fail "console does not depend on the server"
fi

# --check-config of the unpacked program.
set -a; . "$dbenv"; set +a
printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=9087\r\n' > "$work/s.ini"
bin="$work/root/usr/bin/serverorvane"
ORVANE_SERVICE_PASSWORD=twelve-chars "$bin" --config "$work/s.ini" --check-config >"$work/ok.log" 2>&1 \
  || { cat "$work/ok.log"; fail "--check-config refused a good setup"; }
# A short service password: refused on a new install, a warning on one marked as upgraded.
ORVANE_SERVICE_PASSWORD=elevenchars "$bin" --config "$work/s.ini" --check-config >"$work/short.log" 2>&1 \
  && fail "--check-config accepted an 11-character service password on a new install"
grep -q "FAIL The service password (ORVANE_SERVICE_PASSWORD) has 11 characters" "$work/short.log" ||
  fail "no clear message for a short password: $(cat "$work/short.log")"
touch "$work/existing-install"
ORVANE_SERVICE_PASSWORD=elevenchars "$bin" --config "$work/s.ini" --check-config >"$work/short.log" 2>&1 \
  || fail "--check-config refused the short password of an upgraded install: $(cat "$work/short.log")"
grep -q "WARN The service password" "$work/short.log" || fail "no warning for a short password"
rm "$work/existing-install"
ORVANE_SERVICE_PASSWORD=twelve-chars ORVANE_DB_PASSWORD="wrong-$ORVANE_DB_PASSWORD" \
  "$bin" --config "$work/s.ini" --check-config >"$work/bad.log" 2>&1 && fail "--check-config accepted a wrong password"
grep -q -- "$ORVANE_DB_PASSWORD" "$work/bad.log" && fail "--check-config printed a password"
env -u ORVANE_SERVICE_PASSWORD "$bin" --config "$work/s.ini" --check-config >"$work/nopw.log" 2>&1 \
  && fail "--check-config accepted a missing service password"
echo "packaging: all checks passed"
