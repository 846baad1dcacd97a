#!/usr/bin/env bash
# The answers of GET /api/search to every query of queries.txt (plus misspellings and prefixes),
# each on one line without its timing ("tookMs"), from an index that the given server binary
# builds afresh: two snapshots taken before and after a change must be equal.
#
#   bench/api/snapshot.sh SERVER_BINARY OUT_FILE       # SERVER_BINARY: an api_bench_server
#   diff <(bench/api/snapshot.sh old/api_bench_server /dev/stdout) \
#        <(bench/api/snapshot.sh build-bench/bench/api/api_bench_server /dev/stdout)
#
# CORPUS (default /work/corpus/docs) and PORT (default 18093) override the defaults; DATA names
# an existing data directory to serve instead of a fresh one (its index is then brought in step
# by an incremental run, so that one index can be queried by two builds).
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$1
OUT=$2
CORPUS=${CORPUS:-/work/corpus/docs}
PORT=${PORT:-18093}
if [ -n "${DATA:-}" ]; then
  KEEP=1
  rm -f "$DATA/token"
else
  KEEP=0
  DATA=$(mktemp -d /tmp/tessary-snapshot.XXXXXX)
fi
"$BIN" "$CORPUS" "$DATA" "127.0.0.1:$PORT" >"$DATA/server.log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null || true; wait $PID 2>/dev/null || true; [ $KEEP = 1 ] || rm -rf "$DATA"' EXIT
for _ in $(seq 2400); do
  [ -s "$DATA/token" ] && break
  kill -0 $PID 2>/dev/null || { cat "$DATA/server.log" >&2; exit 1; }
  sleep 0.25
done
TOKEN=$(cat "$DATA/token")
for _ in $(seq 100); do
  curl -sf -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/search?q=x" && break
  sleep 0.1
done
{
  cat bench/api/queries.txt
  printf '%s\n' asyncronous transacton subproc replicaton middelware querset authentcation \
    pg_dum json.lo os.path.join pg_dump %22create+index%22 'fs.readFile&limit=5&offset=5'
} | while read -r q; do
  [ -z "$q" ] && continue
  body=$(curl -s -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/search?q=$q")
  printf '%s\t%s\n' "$q" "$(printf '%s' "$body" | python3 -c 'import json,sys; d=json.load(sys.stdin); d.pop("tookMs",None); print(json.dumps(d,sort_keys=True))')"
done >"$OUT"
