#!/usr/bin/env bash
# Secrets stay secret: a whole session of the headless program (start, the app's sign-in, a
# treatment upload, refused logins, database errors, stop, and a second run whose database
# password is wrong), with distinctive passwords from a secrets file; then everything the
# program printed and everything it wrote in its folders is searched for every password and for
# the Basic credentials the app sends. Also: the warning for a secrets file others can read.
#   secrets_test.sh SERVERORVANE SQL_DIR        (ORVANE_TEST_DB_ENV names the test database)
set -uo pipefail
bin="$1"
sqldir="$2"
dbenv="${ORVANE_TEST_DB_ENV:?run through ctest}"
work="$(mktemp -d)"
pids=()
db="orvane_secrets_$$"
user="orvane_secrets_$$"

# shellcheck source=../../scripts/common.sh
source "$(dirname "$0")/../../scripts/common.sh"
fail() { echo "FAIL: $*"; for f in "$work"/srv*/*.out "$work"/srv*/*.err; do [ -f "$f" ] && { echo "--- $f"; tail -n 30 "$f"; }; done; exit 1; }
rand() { tr -dc 'A-Za-z0-9' </dev/urandom 2>/dev/null | head -c 16; }

# The run's database, as root: for the test's own setup only, never given to the server.
(
  . "$dbenv"
  printf '[client]\nhost=%s\nport=%s\nuser=%s\npassword="%s"\ndefault-character-set=utf8mb4\n' \
    "$ORVANE_DB_HOST" "$ORVANE_DB_PORT" "$ORVANE_DB_USER" "$ORVANE_DB_PASSWORD" >"$work/root.cnf"
)
chmod 600 "$work/root.cnf"
db_port=$(. "$dbenv"; echo "$ORVANE_DB_PORT")
sql() { mariadb --defaults-file="$work/root.cnf" "$@"; }
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  sql -e "DROP DATABASE IF EXISTS $db; DROP USER IF EXISTS '$user'@'127.0.0.1'" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

db_pw="DbPw$(rand)"
fallback_pw="DbFallback$(rand)"
wrong_db_pw="DbWrong$(rand)"
svc_user="orvaneapp"
svc_pw="SvcPw$(rand)"
app_pw="AppPw$(rand)"
basic=$(printf '%s' "$svc_user:$svc_pw" | base64 -w0)

# A database of its own with the demo data, a user of its own with a distinctive password, and a
# distinctive app password for the demo salesperson.
sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci" || fail "create database"
sql "$db" <"$sqldir/schema.sql" && sql "$db" <"$sqldir/demo_data.sql" || fail "load sql/"
# Updates are granted table by table: taking one away then counts at once, also for the
# connections the service keeps.
sql "$db" -e "CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$db_pw';
  GRANT SELECT, INSERT, DELETE, EXECUTE ON $db.* TO '$user'@'127.0.0.1';
  GRANT UPDATE ON $db.cadfunc TO '$user'@'127.0.0.1';
  GRANT UPDATE ON $db.cadtratamento TO '$user'@'127.0.0.1';
  GRANT UPDATE ON $db.cadtratamentoitens TO '$user'@'127.0.0.1';
  GRANT UPDATE ON $db.pedido TO '$user'@'127.0.0.1';
  UPDATE cadfunc SET SenhaVendedor = '$app_pw' WHERE Email = 'ana.ribeiro@roziza.com.br';" \
  || fail "create the database user"

# The program runs with no inherited settings, in its own folder, with its home and temporary
# folder inside it: whatever it writes lands where the search below looks.
run_in() {  # run_in DIR SECRETS_FILE OUTPUT [program options...]: prints to DIR/OUTPUT.{out,err}
  local dir="$1" secrets="$2" output="$3"
  shift 3
  mkdir -p "$dir/home" "$dir/tmp"
  cd "$dir" && exec env -i PATH="$PATH" HOME="$dir/home" TMPDIR="$dir/tmp" \
    ORVANE_SECRETS_FILE="$secrets" "$bin" --config "$dir/ServerOrvane.ini" "$@" \
    >"$dir/$output.out" 2>"$dir/$output.err"
}
check_config() { (run_in "$1" "$2" "$3" --check-config); }
start() {  # start DIR SECRETS_FILE PORT: the service in the background, once it has started
  printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$3" >"$1/ServerOrvane.ini"
  (run_in "$1" "$2" service --start-delay 0) &
  pids+=($!)
  wait_for_line "$1/service.out" "Service started on port $3" 10 ||
    fail "the service in $1 did not start"
}
stop_last() {
  local pid="${pids[-1]}"
  kill -TERM "$pid"
  wait "$pid" || fail "exit status $? after SIGTERM"
  unset 'pids[-1]'
}
call() {  # call NAME PATH_AND_QUERY [curl options...]: the reply body is kept in replies/NAME
  local name="$1" target="$2"
  shift 2
  curl -s -o "$work/replies/$name" -w '%{http_code}' "$@" "http://127.0.0.1:$port$target"
}
mkdir -p "$work/etc" "$work/srv" "$work/srv2" "$work/replies"

# 1. A session with every password right.
secrets="$work/etc/secrets"
cat >"$secrets" <<EOF
# installation secrets of the test
ORVANE_SERVICE_USER=$svc_user
ORVANE_SERVICE_PASSWORD=$svc_pw
ORVANE_DB_USER=$user
ORVANE_DB_PASSWORD=$db_pw
ORVANE_DB_FALLBACK_PASSWORD=$fallback_pw
ORVANE_DB_PORT=$db_port
ORVANE_DB_NAME=$db
EOF
chmod 600 "$secrets"
printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=9087\r\n' >"$work/srv/ServerOrvane.ini"
check_config "$work/srv" "$secrets" check || fail "--check-config refused the setup"
port=$(free_port)
start "$work/srv" "$secrets" "$port"
grep -q "can be read by other users" "$work/srv/service.err" "$work/srv/check.out" && fail "warning for a secrets file of mode 600"

auth=(-u "$svc_user:$svc_pw")
device="device-secrets-$$"
code=$(call signin "/Configuracao?Email=ana.ribeiro%40roziza.com.br&Senha=$app_pw&DeviceID=$device" "${auth[@]}")
[ "$code" = 200 ] || fail "sign-in answered $code"
code=$(call agenda "/InserirAgenda?CodCliAgenda=1&UsuarioAgenda=Beatriz" "${auth[@]}")
[ "$code" = 200 ] || fail "InserirAgenda answered $code"
treatment=$(sql -N "$db" -e "select max(Codigo) from cadtratamento where Usuario = 'Beatriz'")
code=$(call session "/InserirTratamento?codtratamento=$treatment&dtagendamento=45329&hrsessao=0D4375&codfunc=1&efetivado=N&iniciado=N&finalizado=N&codcli=1&vltotal=30%2C5&percomiss=10&vlcomiss=3%2C05&qtde=1" "${auth[@]}")
[ "$code" = 200 ] || fail "InserirTratamento answered $code"
code=$(call refused-app "/Configuracao?Email=ana.ribeiro%40roziza.com.br&Senha=wrong-one&DeviceID=$device-2" "${auth[@]}")
[ "$code" = 200 ] || fail "the refused sign-in answered $code"
code=$(call refused-service "/hora" -u "$svc_user:wrong-$svc_pw")
[ "$code" = 401 ] || fail "a wrong service password got $code"
sql -e "REVOKE UPDATE ON $db.pedido FROM '$user'@'127.0.0.1'" || fail "revoke"
code=$(call denied "/ImprimirPedido?NumPed=1" "${auth[@]}")
[ "$code" = 500 ] || fail "an update without the privilege answered $code"
stop_last

# What the session did is in the database: the sign-in, the refusal and the treatment.
signins=$(sql -N "$db" -e "select count(*) from log_orvane where imei = '$device' and usuario = 'Ana Paula Ribeiro'")
[ "$signins" = 1 ] || fail "the sign-in left $signins log rows"
refusals=$(sql -N "$db" -e "select count(*) from log_orvane where imei = '$device-2' and usuario = ''")
[ "$refusals" = 1 ] || fail "the refused sign-in left $refusals log rows"
sessions=$(sql -N "$db" -e "select count(*) from cadtratamentoitens where codtratamento = $treatment")
[ "$sessions" = 1 ] || fail "the treatment has $sessions sessions"
grep -q "Vendedor Ana Paula Ribeiro Conectou" "$work/srv/service.out" || fail "no sign-in line"
[ "$(grep -c "Conectou" "$work/srv/service.out")" = 1 ] || fail "the refused sign-in was logged as a sign-in"
for line in "GET /Configuracao 200" "GET /InserirTratamento 200" "GET /hora 401" "GET /ImprimirPedido 500"; do
  grep -q "$line" "$work/srv/service.out" || fail "no access line \"$line\""
done
grep -q "Database error (reference [0-9A-F]*)" "$work/replies/denied" ||
  fail "the refused update did not answer a database error"
grep -q "denied" "$work/replies/denied" && fail "the database's own words reached the client"
grep -q "código 1142): UPDATE command denied" "$work/srv/service.out" ||
  fail "the database's error is not in the log"

# 2. A second run whose database passwords are both wrong, from a secrets file others can read.
secrets2="$work/etc/secrets-wrong"
sed -e "s/^ORVANE_DB_PASSWORD=.*/ORVANE_DB_PASSWORD=$wrong_db_pw/" \
    -e "s/^ORVANE_DB_FALLBACK_PASSWORD=.*/ORVANE_DB_FALLBACK_PASSWORD=wrong-$fallback_pw/" \
    "$secrets" >"$secrets2"
chmod 644 "$secrets2"
printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=9087\r\n' >"$work/srv2/ServerOrvane.ini"
check_config "$work/srv2" "$secrets2" check && fail "--check-config took a wrong password"
grep -q "cannot be reached" "$work/srv2/check.out" || fail "--check-config did not report the refusal"
port=$(free_port)
start "$work/srv2" "$secrets2" "$port"
grep -q "can be read by other users" "$work/srv2/service.err" || fail "no warning for a secrets file of mode 644"
code=$(call unreachable "/getClientes?cod=1" "${auth[@]}")
[ "$code" = 200 ] || fail "a lookup without database answered $code"
code=$(call unreachable-order "/ImprimirPedido?NumPed=1" "${auth[@]}")
[ "$code" = 500 ] || fail "an update without database answered $code"
stop_last

# 3. Nothing the program printed or wrote holds a secret; the replies are searched as well.
leaks=""
for secret in "$db_pw" "$fallback_pw" "$wrong_db_pw" "$svc_pw" "$app_pw" "$basic"; do
  found=$(grep -rlaF -- "$secret" "$work/srv" "$work/srv2" "$work/replies")
  [ -n "$found" ] && leaks+="${secret:0:6}... in: $found"$'\n'
done
[ -z "$leaks" ] || fail "secrets found:"$'\n'"$leaks"

# 4. Group read by the program's own group (the package's root:serverorvane 0640) is no warning.
chmod 640 "$secrets"
chgrp "$(id -g)" "$secrets"
check_config "$work/srv" "$secrets" check-640
grep -q "can be read by other users" "$work/srv/check-640.out" && fail "warning for mode 640 of the program's own group"
echo "secrets: all checks passed"
