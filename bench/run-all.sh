#!/usr/bin/env bash
# Every comparison of the performance table in one run, side by side with its reference, and the
# table written into bench/RESULTS.md (between the "run-all" markers) with the load average.
#
#   make bench && bench/run-all.sh            # or: make bench-report
#   BUILD=build-bench WORK=/tmp/tessary-bench BIG=/tmp/corpus10x bench/run-all.sh
#   SKIP_GROWTH=1 bench/run-all.sh            # without the 10x library (about half the time)
#
# What it runs (about 15 minutes on a quiet 2-core machine):
#   1. indexer_corpus over CORPUS: full run (wall, CPU, peak RSS, index size), the first
#      typo-tolerant search after it, the no-change run; omindex over the same tree.
#   2. search_corpus over CORPUS: Search in process (one thread) beside the plain Xapian fallback
#      chain built from the same documents.
#   3. GET /api/search through api_bench_server (wrk, 1 and 16 connections, bench/api/queries.txt)
#      beside MiniSearch behind Node's HTTP server (the relevance kit's mock server, REL_KIT).
#   4. GET /static/css/app.css, wrk -t2 -c100, beside nginx (bench/http/run.sh).
#   5. Growth: a 10x library (bench/growth/make-library.py, made once into BIG), its full and
#      no-change runs, RSS, index size, and Search p50/p95 at 1x and 10x.
# Needs WITH_BENCH=1 scripts/install-deps.sh (wrk, nginx, omindex), node and npm for the Node
# reference (skipped with a note when REL_KIT is missing), python3.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${BUILD:-build-bench}
CORPUS=${CORPUS:-/work/corpus/docs}
WORK=${WORK:-/tmp/tessary-bench}
BIG=${BIG:-/tmp/corpus10x}
REL_KIT=${REL_KIT:-/work/shared/relevance}
OUT=${OUT:-bench/RESULTS.md}
DURATION=${DURATION:-10s}
PORT_API=${PORT_API:-18191}
PORT_NODE=${PORT_NODE:-18192}
REPS=${REPS:-5}

for tool in wrk curl omindex python3; do
  command -v $tool >/dev/null || { echo "$tool is missing (WITH_BENCH=1 scripts/install-deps.sh)" >&2; exit 1; }
done
[ -d "$CORPUS" ] || { echo "no corpus at $CORPUS" >&2; exit 1; }
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$BUILD" --target indexer_corpus search_corpus api_bench_server http_static_server >/dev/null
mkdir -p "$WORK"
LOG=$WORK/run-all.log
: >"$LOG"
say() { echo "== $*" | tee -a "$LOG" >&2; }

# The load average every 5 s, to judge the figures afterwards.
(while sleep 5; do echo "$(date -u +%T) $(cut -d' ' -f1-3 /proc/loadavg)"; done) >"$WORK/load.log" &
SAMPLER=$!
PIDS=()
cleanup() {
  kill $SAMPLER 2>/dev/null || true
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT
LOAD_START=$(cut -d' ' -f1-3 /proc/loadavg)
STARTED=$(date -u +"%Y-%m-%d %H:%M UTC")

field() { sed -n "s/$1/\\1/p" "$2" | head -1; }  # field REGEX FILE

# ---- 1. Indexer against omindex ------------------------------------------------------------------
say "indexer over $CORPUS (then omindex)"
"$BUILD/bench/indexer/indexer_corpus" "$CORPUS" "$WORK/idx1x" | tee "$WORK/indexer1x.txt" >>"$LOG"
I1=$WORK/indexer1x.txt
IX_WALL=$(field '^full run: \([0-9.]*\) s.*' "$I1")
IX_CPU=$(field '.*CPU \([0-9.]*\) s$' "$I1")
IX_RSS=$(field '.*peak RSS \([0-9]*\) MiB.*' "$I1")
IX_SIZE=$(field '^index size: \([0-9.]*\) MB' "$I1")
IX_NOCHANGE=$(field '^no-change incremental run: \([0-9.]*\) s.*' "$I1")
TYPO_FIRST=$(field '^first typo-tolerant search after the run: \([0-9.]*\) ms.*' "$I1")
TYPO_SECOND=$(field '^second typo-tolerant search after the run: \([0-9.]*\) ms.*' "$I1")
OM_WALL=$(field '^omindex: exit [0-9]*, \([0-9.]*\) s.*' "$I1")
OM_RSS=$(field '^omindex:.*peak RSS \([0-9]*\) MiB.*' "$I1")
OM_CPU=$(field '^omindex:.*CPU \([0-9.]*\) s.*' "$I1")
OM_SIZE=$(field '^omindex:.*size \([0-9.]*\) MB' "$I1")

# ---- 2. Search in process against the Xapian fallback chain --------------------------------------
say "Search in process beside the plain Xapian chain"
SEARCH_ONE_THREAD=1 "$BUILD/bench/search/search_corpus" "$CORPUS" "$WORK/search1x" "$REPS" \
  >"$WORK/search1x.txt" 2>>"$LOG"
# | all | 1 | median | p95 | p99 | cpu median | cpu p95 | ref median | p95 | p99 | ...
read -r S_MED S_P95 R_MED R_P95 <<<"$(awk -F'|' '$2 ~ /^ all $/ && $3 ~ /^ 1 $/ {print $4, $5, $9, $10}' "$WORK/search1x.txt")"

# ---- 3. GET /api/search against MiniSearch behind Node -------------------------------------------
# wrk_search PORT CONNS TOKEN -> "rps p50 p99 errors"
wrk_search() {
  local threads=$(($2 < 2 ? 1 : 2))
  TOKEN=$3 QUERIES=bench/api/queries.txt wrk -t$threads -c$2 -d"$DURATION" --latency \
    -s bench/api/search.lua "http://127.0.0.1:$1" | tee -a "$LOG" |
    awk '/^RESULT/ {for (i = 2; i <= NF; i++) {split($i, kv, "="); v[kv[1]] = kv[2]}
                    print v["rps"], v["p50_ms"], v["p99_ms"], v["errors"] + v["non2xx"]}'
}
say "GET /api/search (api_bench_server)"
rm -f "$WORK/idx1x/data/token"
"$BUILD/bench/api/api_bench_server" "$CORPUS" "$WORK/idx1x/data" "127.0.0.1:$PORT_API" \
  >"$WORK/api-server.log" 2>&1 &
API_PID=$!
PIDS+=($API_PID)
for _ in $(seq 1200); do [ -s "$WORK/idx1x/data/token" ] && break; sleep 0.25; done
TOKEN=$(cat "$WORK/idx1x/data/token")
TOKEN=$TOKEN QUERIES=bench/api/queries.txt wrk -t1 -c1 -d3s -s bench/api/search.lua \
  "http://127.0.0.1:$PORT_API" >/dev/null
read -r A1_RPS A1_P50 A1_P99 A1_ERR <<<"$(wrk_search $PORT_API 1 "$TOKEN")"
read -r A16_RPS A16_P50 A16_P99 A16_ERR <<<"$(wrk_search $PORT_API 16 "$TOKEN")"
kill $API_PID 2>/dev/null || true
wait $API_PID 2>/dev/null || true

N1_P50=n/a N16_RPS=n/a N16_P99=n/a N1_RPS=n/a N16_P50=n/a N1_P99=n/a
if [ -f "$REL_KIT/js/mock-server.mjs" ] && command -v node >/dev/null; then
  say "GET /api/search (MiniSearch behind Node)"
  (
    HERE=$REL_KIT WORK=$WORK/node-ref DOCS=$CORPUS
    # shellcheck source=/dev/null
    source "$REL_KIT/lib/common.sh"
    ensure_extracted
  ) >>"$LOG" 2>&1
  node "$WORK/node-ref/node/mock-server.mjs" --extracted "$WORK/node-ref/extracted.jsonl" \
    --port $PORT_NODE --token test-token --max-seconds 900 >"$WORK/node.log" 2>&1 &
  NODE_PID=$!
  PIDS+=($NODE_PID)
  for _ in $(seq 240); do grep -q "mock server on" "$WORK/node.log" && break; sleep 0.5; done
  TOKEN=test-token QUERIES=bench/api/queries.txt wrk -t1 -c1 -d3s -s bench/api/search.lua \
    "http://127.0.0.1:$PORT_NODE" >/dev/null
  read -r N1_RPS N1_P50 N1_P99 _ <<<"$(wrk_search $PORT_NODE 1 test-token)"
  read -r N16_RPS N16_P50 N16_P99 _ <<<"$(wrk_search $PORT_NODE 16 test-token)"
  kill $NODE_PID 2>/dev/null || true
else
  say "no Node reference: $REL_KIT/js/mock-server.mjs or node is missing"
fi

# ---- 4. Static file against nginx ----------------------------------------------------------------
say "static file beside nginx"
BUILD=$BUILD OUT=$WORK/http.md ROUNDS=${ROUNDS:-2} DURATION=$DURATION bench/http/run.sh >>"$LOG" 2>&1
read -r ST_OURS ST_NGINX ST_RATIO <<<"$(sed -n 's/^Median: ours \([0-9.]*\) req\/s, nginx \([0-9.]*\) req\/s, ratio \*\*\([0-9.]*\)\*\*.*/\1 \2 \3/p' "$WORK/http.md")"

# ---- 5. Growth: 1x and 10x -----------------------------------------------------------------------
G10="| 10x | not run (SKIP_GROWTH) | | | | | |"
# search_latency INDEX_PARENT CORPUS -> "p50 p95" of Search over the bench queries, one thread
search_latency() {
  SEARCH_REUSE=1 SEARCH_NO_REF=1 SEARCH_ONE_THREAD=1 "$BUILD/bench/search/search_corpus" "$2" "$1" \
    "$REPS" 2>>"$LOG" | awk -F'|' '$2 ~ /^ all $/ && $3 ~ /^ 1 $/ {print $4, $5}'
}
read -r G1_P50 G1_P95 <<<"$(search_latency "$WORK/idx1x/data" "$CORPUS")"
if [ "${SKIP_GROWTH:-0}" != 1 ]; then
  if [ ! -f "$BIG/.made" ]; then
    say "making the 10x library in $BIG"
    python3 bench/growth/make-library.py "$CORPUS" "$BIG" 10 >>"$LOG"
    touch "$BIG/.made"
  fi
  say "indexer over the 10x library"
  "$BUILD/bench/indexer/indexer_corpus" "$BIG" "$WORK/idx10x" --no-omindex |
    tee "$WORK/indexer10x.txt" >>"$LOG"
  I10=$WORK/indexer10x.txt
  read -r G10_P50 G10_P95 <<<"$(search_latency "$WORK/idx10x/data" "$BIG")"
  G10="| 10x | $(field '^full run: \([0-9.]*\) s.*' "$I10") s (CPU $(field '.*CPU \([0-9.]*\) s$' "$I10") s) | $(field '^no-change incremental run: \([0-9.]*\) s.*' "$I10") s | $(field '.*peak RSS \([0-9]*\) MiB.*' "$I10") MiB | $(field '^index size: \([0-9.]*\) MB' "$I10") MB | $G10_P50 / $G10_P95 ms | $(field '^full run: [0-9.]* s, \([0-9]*\) pages.*' "$I10") |"
fi
rm -rf "$WORK/idx10x"

# ---- The table -------------------------------------------------------------------------------------
kill $SAMPLER 2>/dev/null || true
LOAD_END=$(cut -d' ' -f1-3 /proc/loadavg)
LOAD_MED=$(awk '{print $2}' "$WORK/load.log" | sort -g | awk '{a[NR]=$1} END {print (NR ? a[int((NR+1)/2)] : "n/a")}')
LOAD_MAX=$(awk '{print $2}' "$WORK/load.log" | sort -g | tail -1)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b + 0 > 0 && a + 0 > 0) printf "%.2f", a / b; else print "n/a"}'; }
TABLE=$(
  cat <<MD
<!-- run-all:begin -->
## Side by side (\`bench/run-all.sh\`, $STARTED)

$(nproc) CPUs ($(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)), build \`$BUILD\`, corpus \`$CORPUS\`.
**Load average** (1, 5, 15 min): $LOAD_START at the start, $LOAD_END at the end; 1-minute
median $LOAD_MED, maximum $LOAD_MAX during the run (sampled every 5 s). Figures taken above a load
of $(nproc) are only indicative.

| what | ours | reference, same run | ratio | goal |
|---|---|---|---|---|
| full index run | $IX_WALL s wall, CPU $IX_CPU s, peak RSS $IX_RSS MiB | omindex $OM_WALL s wall, CPU $OM_CPU s, $OM_RSS MiB | wall $(ratio "$IX_WALL" "$OM_WALL"), CPU $(ratio "$IX_CPU" "$OM_CPU") | wall ≤ 0.5, CPU ≤ 1, RSS ≤ 200 MiB |
| index size on disk | $IX_SIZE MB | omindex $OM_SIZE MB | $(ratio "$IX_SIZE" "$OM_SIZE") | ≤ 2 |
| no-change run | $IX_NOCHANGE s | | | ≤ 0.5 s |
| \`Search\` in process, bench query set, 1 thread | median $S_MED ms, p95 $S_P95 ms | Xapian fallback chain: median $R_MED ms, p95 $R_P95 ms | median $(ratio "$S_MED" "$R_MED") | median ≤ 1 ms, p95 ≤ 3 ms |
| GET /api/search, 1 connection | median $A1_P50 ms, p99 $A1_P99 ms, $A1_RPS req/s, $A1_ERR errors | Node + MiniSearch: median $N1_P50 ms, p99 $N1_P99 ms, $N1_RPS req/s | median $(ratio "$A1_P50" "$N1_P50") | median ≤ 1.5 ms |
| GET /api/search, 16 connections | median $A16_P50 ms, p99 $A16_P99 ms, $A16_RPS req/s, $A16_ERR errors | Node + MiniSearch: median $N16_P50 ms, p99 $N16_P99 ms, $N16_RPS req/s | throughput $(ratio "$A16_RPS" "$N16_RPS") | p99 ≤ 25 ms, throughput ≥ 3 |
| static file, wrk -t2 -c100 | $ST_OURS req/s | nginx $ST_NGINX req/s | $ST_RATIO | ≥ 0.8 |
| first typo-tolerant search after an index run | $TYPO_FIRST ms (the same search again: $TYPO_SECOND ms) | | | < 5 ms |

Growth (the 10x library: every product copied under ten names, words shuffled in nine of them):

| library | full run | no-change run | peak RSS | index size | Search p50 / p95 | pages |
|---|---|---|---|---|---|---|
| 1x | $IX_WALL s (CPU $IX_CPU s) | $IX_NOCHANGE s | $IX_RSS MiB | $IX_SIZE MB | $G1_P50 / $G1_P95 ms | $(field '^full run: [0-9.]* s, \([0-9]*\) pages.*' "$I1") |
$G10

Goals at 10x: time and size at most 10x of 1x, Search p95 under 5 ms, RSS under 400 MiB. Raw
output: \`$WORK\` (run-all.log, indexer1x.txt, search1x.txt, http.md, load.log).
<!-- run-all:end -->
MD
)
python3 - "$OUT" "$TABLE" <<'PY'
import re, sys
path, table = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
pattern = re.compile(r"<!-- run-all:begin -->.*?<!-- run-all:end -->", re.S)
text = pattern.sub(lambda _: table, text) if pattern.search(text) else text.rstrip("\n") + "\n\n" + table + "\n"
open(path, "w", encoding="utf-8").write(text)
PY
echo "$TABLE"
say "wrote $OUT"
