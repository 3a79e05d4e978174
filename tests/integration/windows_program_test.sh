#!/usr/bin/env bash
# The Windows program under Wine against the Linux program: the same requests (every event, and
# bad input) to both, each on its own copy of the demo database, replies compared byte for byte
# (the Date header and the clock's own times aside). Then what an operator does with the Windows
# program: a second copy on the same settings file is refused, HTTPS on the second port, and
# Ctrl-C (SIGINT under Wine) stops it cleanly while a request held in the database is answered.
#
#   windows_program_test.sh LINUX_PROGRAM WINDOWS_PROGRAM SCRIPTS_DB
set -uo pipefail
linux="$(realpath "$1")"
exe="$(realpath "$2")"
dbscript="$3"
wine="${ORVANE_WINE:-/usr/lib/wine/wine64}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  "$dbscript" stop "$work/dbl" >/dev/null 2>&1
  "$dbscript" stop "$work/dbw" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$work"/*.out; do echo "--- $f"; tail -n 20 "$f"; done
  exit 1
}
# shellcheck source=../../scripts/common.sh
source "$(dirname "$0")/../../scripts/common.sh"

# Two identical databases: the events that number and store give the same answers on both.
for side in l w; do
  ORVANE_DB_PASSWORD="db-pw-$side" "$dbscript" start "$work/db$side" >/dev/null 2>"$work/db$side.log" ||
    { cat "$work/db$side.log"; fail "database $side did not start"; }
done

password="service-pw-$RANDOM$RANDOM"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1 || fail "openssl"
chmod 600 "$work/key.pem"
start_server() {  # side program...
  local side="$1" port tls_port
  shift
  port="$(free_port)"
  tls_port="$(free_port)"
  eval "$(sed -e 's/^export //' "$work/db$side/env" | sed -e 's/^/local /')"
  printf '[Banco]\r\nEndereco=127.0.0.1\r\nPorta=%s\r\n' "$port" >"$work/$side.ini"
  {
    echo "ORVANE_SERVICE_PASSWORD=$password"
    echo "ORVANE_DB_PORT=$ORVANE_DB_PORT"
    echo "ORVANE_DB_PASSWORD=$ORVANE_DB_PASSWORD"
    echo "ORVANE_MAX_BODY_BYTES=200000"
    echo "ORVANE_ACCESS_LOG=0"
    echo "ORVANE_TLS_PORT=$tls_port"
    echo "ORVANE_TLS_CERT_FILE=$work/cert.pem"
    echo "ORVANE_TLS_KEY_FILE=$work/key.pem"
  } >"$work/$side.secrets"
  chmod 600 "$work/$side.secrets"
  env -u ORVANE_SERVICE_PASSWORD -u ORVANE_DB_PASSWORD -u ORVANE_DB_PORT \
    ORVANE_SECRETS_FILE="$work/$side.secrets" "$@" --config "$work/$side.ini" --start-delay 0 \
    >"$work/$side.out" 2>&1 &
  pids+=($!)
  echo "$port" >"$work/$side.port"
  echo "$tls_port" >"$work/$side.tls"
}
start_server l "$linux"
start_server w "$wine" "$exe"
lport=$(cat "$work/l.port")
wport=$(cat "$work/w.port")
wait_for_line "$work/l.out" "Service started" 30
wait_for_line "$work/w.out" "Service started" 30
wtls=$(cat "$work/w.tls")
grep -q "Service started on port $wport, HTTPS on port $wtls" "$work/w.out" ||
  fail "the Windows program did not start"
grep -q "Service started on port $lport" "$work/l.out" || fail "the Linux program did not start"

# One request as curl sends it: method, target, then curl options.
requests=(
  "GET /hora"
  "GET /"
  "GET /getClientes?cod=1"
  "GET /getClientes?NomeCliente=a"
  "GET /getProdutos?id=1"
  "GET /getCidades?ibge_uf=23"
  "GET /getEstados"
  "GET /getVendedores"
  "GET /getPedidos?vendedor=1"
  "GET /getTiposPedido"
  "GET /getEmpresas"
  "GET /getCondicoesPagamento"
  "GET /getPrazos"
  "GET /getGrupos"
  "GET /getSubGrupos"
  "GET /getRedes"
  "GET /getSegmentos"
  "GET /getProdutoImagem64?id=1"
  "GET /GetDados?cod=1"
  "GET /NovoCliente?CPF_CNPJ=00000000000"
  "GET /RepInServer?Direction=Out"
  "GET /Pedidos?DSPedidos=not-a-stream"
  "GET /GetNumPed?numpedtab=1&codfunc=1"
  "GET /PedidosItens?DSPedidosItens=not-a-stream"
  "GET /Configuracao?Email=ana.ribeiro%40roziza.com.br&Senha=roziza2024&DeviceID=cross-build"
  "GET /Configuracao?Email=ana.ribeiro%40roziza.com.br&Senha=wrong"
  "GET /ImprimirPedido?NumPed=1"
  "GET /InserirTratamento?codtratamento=999999&dtagendamento=45329&hrsessao=0D4375"
  "GET /ExcluirTratamento?CodTratamento1=999999&CodSessao1=999999"
  "GET /AssumirServico?CodSessao=999999&CodFunc=999999&CodMaca=999999&CodTratamento=999999"
  "GET /FinalizarAtendimento?CodTratameto=999999"
  "GET /InserirAgenda?CodCliAgenda=1"
  "GET /InserirAgendaItens?CodTratAgenda=999999"
  "GET /VerificarItens?CodTratamentoConsulta=1"
  "GET /EnvPedidosQUIVAR?PedidoExterno=%7B%7D"
  "GET /EnvItensQUIVAR?ItemExterno=%5B%5D"
  "GET /situacaoos?pedido=1"
  "GET /SituacaoOSS?pedido=1"
  "GET /SituacaoOSS?pedido=999999"
  # bad input
  "GET /naoexiste"
  "GET /getClientes?cod=1%27%20OR%20%271%27%3D%271"
  "GET /getClientes?cod=%ff%fe"
  "POST /getClientes -H Content-Type:application/json --data-binary {\"cod\":"
  "POST /getClientes -H Content-Type:application/x-www-form-urlencoded --data-binary cod=1&cod=2"
  "POST /Pedidos -F DSPedidos=@/dev/null"
  "PUT /getClientes?cod=1"
  "DELETE /getClientes"
  "OPTIONS /getClientes"
  "GET /../../etc/passwd --path-as-is"
  "GET /getClientes?cod=1 -H X-Big:$(head -c 70000 /dev/zero | tr '\0' a)"
  "POST /getClientes -H Content-Type:text/plain --data-binary @$work/big.body"
)
head -c 300000 /dev/zero | tr '\0' b >"$work/big.body"

normalise() {  # drops the Date header, masks the clock's times and database error references
  tr -d '\r' | grep -v -i '^date:' | sed -E -e 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/hh:mm:ss/g' \
    -e 's/\(reference [0-9A-F]{8}\)/(reference ########)/g'
}
ask() {  # port method target [curl options...]
  local port="$1" method="$2" target="$3"
  shift 3
  curl -s -i --http1.1 -u "root:$password" -X "$method" "$@" "http://127.0.0.1:$port$target"
}
differ=0
for r in "${requests[@]}"; do
  read -r -a words <<<"$r"
  ask "$lport" "${words[@]}" | normalise >"$work/l.reply"
  ask "$wport" "${words[@]}" | normalise >"$work/w.reply"
  [ -s "$work/l.reply" ] || fail "no reply from Linux to ${words[0]} ${words[1]}"
  if ! cmp -s "$work/l.reply" "$work/w.reply"; then
    differ=$((differ + 1))
    echo "DIFFERS: ${words[0]} ${words[1]}"
    diff <(head -c 3000 "$work/l.reply") <(head -c 3000 "$work/w.reply") | head -n 20
  fi
done
# A request line that is no HTTP, byte for byte too.
for port in "$lport" "$wport"; do
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf 'HELLO\r\n\r\n' >&3
  timeout 10 cat <&3 | normalise >"$work/raw.$port"
  exec 3<&-
done
cmp -s "$work/raw.$lport" "$work/raw.$wport" || { differ=$((differ + 1)); echo "DIFFERS: malformed request line"; }
echo "compared ${#requests[@]} requests and a malformed one: $differ differ"
[ $differ -eq 0 ] || fail "replies differ between the Linux and the Windows program"

# HTTPS on the second port, verified against the certificate.
body=$(curl -s --cacert "$work/cert.pem" -u "root:$password" "https://127.0.0.1:$wtls/getPrazos")
[ "$body" = "$(curl -s -u "root:$password" "http://127.0.0.1:$lport/getPrazos")" ] ||
  fail "HTTPS on the Windows program answered differently: $body"
echo "HTTPS: same reply as plain HTTP"

# A second copy on the same settings file is refused and leaves the first serving.
env -u ORVANE_SERVICE_PASSWORD ORVANE_SECRETS_FILE="$work/w.secrets" \
  "$wine" "$exe" --config "$work/w.ini" --start-delay 0 >"$work/second.out" 2>&1
rc=$?
[ $rc -eq 3 ] || fail "a second Windows copy got status $rc"
grep -q "already running with the settings file" "$work/second.out" || fail "no message for a second copy"

# Ctrl-C with a request in flight: the request waits on a row lock the test holds; the stop
# waits for it, and it is answered once the lock goes.
wpid="${pids[1]}"
order=$(echo "select numped from pedido order by numped limit 1;" | "$dbscript" sql "$work/dbw" -N)
{
  echo "begin; select numped from pedido where numped = $order for update;"
  echo "select sleep(4); commit;"
} | "$dbscript" sql "$work/dbw" >/dev/null 2>&1 &
holder=$!
sleep 1
started=$(date +%s%N)
curl -s -o "$work/inflight.body" -w '%{http_code}' -u "root:$password" \
  "http://127.0.0.1:$wport/ImprimirPedido?NumPed=$order" >"$work/inflight.code" &
inflight=$!
sleep 1
kill -INT "$wpid"
wait "$inflight"
took_ms=$((($(date +%s%N) - started) / 1000000))
wait "$holder"
wait_gone "$wpid" 10 || fail "the Windows program still runs 10 s after Ctrl-C"
wait "$wpid"
rc=$?
[ $rc -eq 0 ] || fail "the Windows program ended with status $rc after Ctrl-C"
grep -q "Service stopped" "$work/w.out" || fail "no clean stop after Ctrl-C"
[ "$(cat "$work/inflight.code")" = "200" ] || fail "the request in flight got $(cat "$work/inflight.code")"
[ $took_ms -ge 1500 ] || fail "the request was not held (answered in $took_ms ms)"
echo "Ctrl-C: clean stop, the request in flight answered after $took_ms ms"
echo "windows program: all checks passed"
