#!/usr/bin/env bash
# wrk against "GET /api/search" over the shared corpus: api_bench_server (the REST API alone, with
# a bearer token) on loopback, the queries of queries.txt in turn, 1 and 16 connections.
# Prints the figures; the write-up is bench/results/api.md.
#
#   bench/api/run.sh                          # uses build-bench (cmake -DTESSARY_BUILD_BENCH=ON)
#   BUILD=build-api DURATION=20s ROUNDS=3 bench/api/run.sh
#   CORPUS=/work/corpus/docs DATA=/tmp/api-bench-data bench/api/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build-bench}
CORPUS=${CORPUS:-/work/corpus/docs}
DATA=${DATA:-/tmp/tessary-api-bench}
PORT=${PORT:-18091}
DURATION=${DURATION:-15s}
ROUNDS=${ROUNDS:-3}

command -v wrk >/dev/null || { echo "wrk is missing (WITH_BENCH=1 scripts/install-deps.sh)" >&2; exit 1; }
[ -d "$CORPUS" ] || { echo "no corpus at $CORPUS" >&2; exit 1; }
cmake --build "$BUILD" --target api_bench_server >/dev/null
BIN=$BUILD/bench/api/api_bench_server

mkdir -p "$DATA"
rm -f "$DATA/token"
"$BIN" "$CORPUS" "$DATA" "127.0.0.1:$PORT" >"$DATA/server.log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null || true' EXIT
echo "indexing $CORPUS (first run only) ..." >&2
for _ in $(seq 1200); do [ -s "$DATA/token" ] && break; kill -0 $PID || { cat "$DATA/server.log" >&2; exit 1; }; sleep 0.5; done
TOKEN=$(cat "$DATA/token")
for _ in $(seq 50); do curl -sf -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/search?q=install" && break; sleep 0.1; done
export TOKEN QUERIES=bench/api/queries.txt

# Every query once: all must answer 200.
while read -r q; do
  [ -z "$q" ] && continue
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/search?q=$q")
  [ "$code" = 200 ] || { echo "query $q answered $code" >&2; exit 1; }
done <"$QUERIES"

wrk -t1 -c1 -d3s -s bench/api/search.lua "http://127.0.0.1:$PORT" >/dev/null  # warm-up
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for conns in 1 16; do
  threads=$(( conns < 2 ? 1 : 2 ))
  for round in $(seq "$ROUNDS"); do
    line=$(wrk -t$threads -c$conns -d"$DURATION" --latency -s bench/api/search.lua "http://127.0.0.1:$PORT" | grep '^RESULT')
    echo "connections=$conns round=$round $line load=$(cut -d' ' -f1 /proc/loadavg)"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "server RSS: $(awk '/VmRSS/ {print $2 " kB"}' /proc/$PID/status)"
