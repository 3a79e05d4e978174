#!/usr/bin/env bash
# Every recorded request (tests/replies/record.py) answered by the program on MariaDB and on MySQL:
# the replies must be the same bytes, but for the ones listed below, where the two servers
# describe the same thing differently.
#
#   compare_servers.sh SERVERORVANE
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
program="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# label  why the servers differ
read -r -d '' known <<'EOF'
GET /FinalizarAtendimento?CodTratameto=999999	the server's own error text (MySQL names the column alone)
GET /VerificarItens?CodTratamentoConsulta=1	MariaDB marks the key of the view tratamentos as key and auto-increment, MySQL does not
EOF

/usr/bin/python3 "$here/record.py" "$program" "$work/mariadb.txt" "$root/scripts/db" >/dev/null ||
  { echo "FAIL: recording on MariaDB"; exit 1; }
/usr/bin/python3 "$here/record.py" "$program" "$work/mysql.txt" "$root/scripts/mysql" >/dev/null ||
  { echo "FAIL: recording on MySQL"; exit 1; }

KNOWN="$known" /usr/bin/python3 - "$work/mariadb.txt" "$work/mysql.txt" <<'PY'
import os, sys
known = {l.split("\t")[0] for l in os.environ["KNOWN"].splitlines() if l.strip()}
a = open(sys.argv[1], encoding="latin-1").read().splitlines()
b = open(sys.argv[2], encoding="latin-1").read().splitlines()
if len(a) != len(b):
    sys.exit(f"FAIL: {len(a)} replies on MariaDB, {len(b)} on MySQL")
bad = differ = 0
for x, y in zip(a, b):
    label = x.split(" -> ")[0]
    if x == y:
        continue
    if label in known:
        differ += 1
        print(f"known difference: {label}")
        continue
    bad += 1
    at = next(i for i in range(min(len(x), len(y))) if x[i] != y[i]) if x[:len(y)] != y[:len(x)] else min(len(x), len(y))
    print(f"FAIL: {label}\n  MariaDB: …{x[max(0, at - 80):at + 120]}\n  MySQL:   …{y[max(0, at - 80):at + 120]}")
print(f"{len(a) - bad - differ} of {len(a)} replies the same bytes, {differ} known differences, "
      f"{bad} unexpected")
sys.exit(1 if bad else 0)
PY
