#!/usr/bin/env bash
# Search relevance side by side: our server's "GET /api/search" and the peer search tools over the
# same docs tree and the same judged query set, with the relevance kit (its README describes the
# peers and the judged set). Writes one table (MRR@10, judged page first, judged page outside the
# first ten, per engine and configuration) into bench/RESULTS.md, between the marker lines, with
# the load average of the run beside it.
#
#   bench/relevance/run.sh                    # uses build-bench (make bench)
#   KIT=/path/to/relevance WORK=/tmp/rel PEERS=reuse bench/relevance/run.sh
#
#   KIT    the relevance kit (default: ../shared/relevance beside the repository)
#   WORK   the kit's work directory: corpus, peer indexes, results (default: $TMPDIR/tessary-relevance)
#   PEERS  run (default): run every peer; reuse: keep the peers' results already in $WORK/results
#          when there are some
#   BUILD  build directory with api_bench_server (default: build-bench)
#   PORT   loopback port of our server (default: 18591)
# A missing kit is reported and skipped (exit 0), so that `make bench` works without it.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
KIT="${KIT:-$ROOT/../shared/relevance}"
BUILD="${BUILD:-build-bench}"
PORT="${PORT:-18591}"
PEERS="${PEERS:-run}"
export WORK="${WORK:-${TMPDIR:-/tmp}/tessary-relevance}"
export RUNS="${RUNS:-1}" PASSES="${PASSES:-1}"

if [ ! -x "$KIT/run-server.sh" ]; then
  echo "relevance kit not found at $KIT (set KIT=...): dev-set run skipped" >&2
  exit 0
fi
KIT="$(cd "$KIT" && pwd)"
RESULTS="$WORK/results"
mkdir -p "$RESULTS"

( while sleep 5; do echo "$(date -u +%T) $(cut -d' ' -f1-3 /proc/loadavg)"; done ) >"$WORK/relevance-load.log" &
sampler=$!
server=""
cleanup() {
  kill "$sampler" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
}
trap cleanup EXIT

# The peers (and the corpus, when missing).
have_peers() { ls "$RESULTS"/*/run-1.json >/dev/null 2>&1; }
if [ "$PEERS" != reuse ] || ! have_peers; then
  MOCK=0 "$KIT/run-all.sh"
fi
DOCS="${DOCS:-$WORK/docs}"
[ -d "$DOCS" ] || { echo "no docs tree at $DOCS" >&2; exit 1; }

# Our server: the REST API over the same tree, after its first index run.
cmake --build "$ROOT/$BUILD" --target api_bench_server >/dev/null
DATA="$WORK/tessary-data"
rm -rf "$DATA"
mkdir -p "$DATA"
"$ROOT/$BUILD/bench/api/api_bench_server" "$DOCS" "$DATA" "127.0.0.1:$PORT" >"$DATA.log" 2>&1 &
server=$!
echo "indexing $DOCS for our server ..." >&2
for _ in $(seq 2400); do
  [ -s "$DATA/token" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$DATA.log" >&2; exit 1; }
  sleep 0.5
done
[ -s "$DATA/token" ] || { echo "our server did not finish indexing" >&2; exit 1; }
TOKEN="$(cat "$DATA/token")"
for _ in $(seq 50); do
  curl -sf -o /dev/null -H "Authorization: Bearer $TOKEN" "http://127.0.0.1:$PORT/api/search?q=install" && break
  sleep 0.1
done
NAME=tessary "$KIT/run-server.sh" "http://127.0.0.1:$PORT" "$TOKEN"
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
server=""

python3 "$ROOT/bench/relevance/table.py" "$RESULTS" "$WORK/relevance-load.log" "$ROOT/bench/RESULTS.md"
echo "table written to $ROOT/bench/RESULTS.md" >&2
