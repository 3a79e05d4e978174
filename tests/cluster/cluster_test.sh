#!/usr/bin/env bash
# Two instances on two nodes of a local Galera cluster, behind the balancer (scripts/cluster),
# as the app's staff would load them:
#   1. the mixed load through the balancer: every reply is one its event gives, every accepted
#      order is stored once with all its items, every billed treatment has one bill;
#   2. the same treatment finalised at once through both instances, round after round: billed
#      once;
#   3. the mixed load again while node 2 is killed (SIGKILL), then instance 2, then node 2 is
#      started again: the requests in flight get their event's database-error reply (or the
#      balancer's, for those on the killed instance), nothing accepted is lost, node 2 rejoins,
#      and every node ends with the same rows.
#   tests/cluster/cluster_test.sh MIXED_LOAD [SECONDS]    (default 20 s per load)
# ORVANE_BUILD_DIR names the build tree whose src/serverorvane the instances run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
driver="$1"
secs="${2:-20}"
dir="$(mktemp -d "${TMPDIR:-/tmp}/orvane-cluster-test.XXXXXX")"
trap '"$root/scripts/cluster" stop "$dir"' EXIT

"$root/scripts/cluster" start "$dir"
# shellcheck disable=SC1091
. "$dir/env"
lb_port="${ORVANE_CLUSTER_URL##*:}"
node_sql() {  # k sql
  mariadb --defaults-file="$dir/node$1/client.cnf" -N -B "$ORVANE_DB_NAME" -e "$2"
}
cat >"$dir/db.env" <<ENV
ORVANE_DB_HOST=127.0.0.1
ORVANE_DB_PORT=$ORVANE_CLUSTER_NODE1_PORT
ORVANE_DB_USER=$ORVANE_DB_USER
ORVANE_DB_PASSWORD=$ORVANE_DB_PASSWORD
ORVANE_DB_NAME=$ORVANE_DB_NAME
ENV
load() {  # extra driver arguments
  "$driver" load --port "$lb_port" --password "$ORVANE_SERVICE_PASSWORD" --db-env "$dir/db.env" \
    --connections 32 "$@"
}
status=0

echo "== mixed load through the balancer, $secs s"
load --seconds "$secs" || status=1
# Both instances served it.
for k in 1 2; do
  served="$(grep -c ' /' "$dir/instance$k.log" || true)"
  echo "instance $k served $served requests"
  [ "$served" -gt 0 ] || { echo "FAIL: instance $k served nothing"; status=1; }
done

echo "== one treatment finalised at once through both instances"
"$driver" finalise --port "$ORVANE_CLUSTER_INSTANCE1_PORT" --port2 "$ORVANE_CLUSTER_INSTANCE2_PORT" \
  --password "$ORVANE_SERVICE_PASSWORD" --db-env "$dir/db.env" --rounds 30 || status=1

echo "== mixed load while node 2, then instance 2, are killed, $((secs * 2)) s"
load --seconds "$((secs * 2))" --faults --balancer &
driver_pid=$!
step=$((secs * 2 / 5))
sleep "$step"
"$root/scripts/cluster" node 2 kill "$dir"
sleep "$step"
"$root/scripts/cluster" instance 2 kill "$dir"
sleep "$step"
"$root/scripts/cluster" node 2 start "$dir"
wait "$driver_pid" || status=1

echo "== node 2 rejoined and caught up"
state="$(node_sql 2 "select variable_value from information_schema.global_status where variable_name = 'wsrep_local_state_comment'")"
echo "node 2: $state"
[ "$state" = Synced ] || { echo "FAIL: node 2 is $state"; status=1; }
tables="pedido, pedidoitens, cadtratamento, cadtratamentoitens, cadprod, cadcliente, cadmacas"
# The sums are compared once every node has applied the same writes.
last() { node_sql "$1" "select variable_value from information_schema.global_status where variable_name = 'wsrep_last_committed'"; }
for _ in $(seq 1 300); do
  [ "$(last 1)" = "$(last 2)" ] && [ "$(last 1)" = "$(last 3)" ] && break
  sleep 0.1
done
# Each table's rows summed by their values (CHECKSUM TABLE also sums how the rows are stored,
# which differs between nodes with the same rows).
sums_sql=""
for t in ${tables//,/}; do
  cols="$(node_sql 1 "select group_concat(concat('ifnull(\`', column_name, '\`, ''-'')') order by ordinal_position) from information_schema.columns where table_schema = database() and table_name = '$t'")"
  sums_sql+="${sums_sql:+ union all }select '$t', count(*), ifnull(sum(crc32(concat_ws('|', $cols))), 0) from $t"
done
for k in 1 2 3; do
  node_sql "$k" "$sums_sql" | tr '\t\n' ': ' >"$dir/sums$k"
done
if ! cmp -s "$dir/sums1" "$dir/sums2" || ! cmp -s "$dir/sums1" "$dir/sums3"; then
  echo "FAIL: the nodes hold different rows"
  for k in 1 2 3; do
    echo "node $k: $(cat "$dir/sums$k") (last committed $(last "$k"))"
  done
  status=1
else
  echo "nodes 1, 2 and 3 hold the same rows ($tables)"
fi

if [ "$status" -eq 0 ]; then echo "cluster: PASS"; else echo "cluster: FAIL"; fi
exit "$status"
