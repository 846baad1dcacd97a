#!/usr/bin/env bash
# The hostile-client probe (probe.py, raw sockets) against api_bench_server (the REST API alone,
# default server options) over a docs tree on loopback. Prints the figures; the write-up is
# bench/results/http-hardening.md.
#
#   BUILD=build bench/http/probe.sh          # a build configured with -DTESSARY_BUILD_BENCH=ON
#   DOCS=examples/docs SCENARIO=conns DURATION=30 bench/http/probe.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build-bench}
DOCS=${DOCS:-examples/docs}
DATA=${DATA:-/tmp/tessary-http-probe}
PORT=${PORT:-18093}

cmake --build "$BUILD" --target api_bench_server >/dev/null
rm -rf "$DATA"
mkdir -p "$DATA"
"$BUILD/bench/api/api_bench_server" "$DOCS" "$DATA" "127.0.0.1:$PORT" >"$DATA/server.log" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null || true' EXIT
for _ in $(seq 600); do [ -s "$DATA/token" ] && break; kill -0 $PID; sleep 0.5; done
sleep 1
echo "open files limit of the server: $(awk '/Max open files/ {print $4}' /proc/$PID/limits)"
python3 bench/http/probe.py --port "$PORT" --pid "$PID" --token "$(cat "$DATA/token")" \
  --scenario "${SCENARIO:-all}" --duration "${DURATION:-20}"
kill -0 $PID && echo "server still running"
echo "WARN lines 'too many open connections': $(grep -c 'too many open connections' "$DATA/server.log" || true)," \
  "'accept error': $(grep -c 'accept error' "$DATA/server.log" || true)," \
  "body budget refusals logged: $(grep -c 'request body refused' "$DATA/server.log" || true)"
