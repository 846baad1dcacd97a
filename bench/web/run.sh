#!/usr/bin/env bash
# The website against the REST API over the shared corpus, side by side in one run: the program
# ("tessary serve" with the mock login) on a free loopback port, wrk at 1 connection, every target
# in turn in each round so that all see the same machine load.
#
#   read        GET /read/<page>                 (page cache warm)   vs  api_page    GET /api/pages/<page>
#   read_hl     GET /read/<page>?hl=<words>                          vs  api_page
#   search      GET /search?q=<query>            (full page)         vs  api_search  GET /api/search?q=<query>
#   fragment    GET /search?q=<query>, HX-Request (live typing)      vs  api_search
#   home        GET /
#
# The website is asked with a session cookie from POST /login/mock, the API with a personal access
# token written into the database with sqlite3. Prints each round's median latency and the
# server's CPU time per request (less sensitive to other work on the machine than the latency),
# the medians over the rounds, the ratios and the load average.
#
#   bench/web/run.sh                                     # BUILD=build, 3 rounds of 10 s
#   BUILD=build-bench ROUNDS=5 DURATION=15s bench/web/run.sh
#   PAGE=postgresql/15/app-createdb HL=database QUERY="create table" bench/web/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
CORPUS=${CORPUS:-/work/corpus/docs}
DATA=${DATA:-/tmp/tessary-web-bench}
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-3}
PAGE=${PAGE:-python/3.11/library/shelve}  # product/version/slug
HL=${HL:-shelve}
QUERY=${QUERY:-install}

for tool in wrk curl sqlite3 python3; do
  command -v $tool >/dev/null || { echo "$tool is missing (WITH_BENCH=1 scripts/install-deps.sh)" >&2; exit 1; }
done
[ -d "$CORPUS" ] || { echo "no corpus at $CORPUS" >&2; exit 1; }
[ -x "$BUILD/tessary" ] || cmake --build "$BUILD" --target tessary >/dev/null
BIN=$BUILD/tessary

PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
BASE=http://127.0.0.1:$PORT
mkdir -p "$DATA"
LOG=$DATA/server.log
TESSARY_DATA_DIR=$DATA TESSARY_DOCS_DIR=$CORPUS TESSARY_AUTH_MODE=mock \
  TESSARY_MOCK_AUTH_FILE=$PWD/examples/mock-users.json TESSARY_LISTEN_ADDR=127.0.0.1:$PORT \
  TESSARY_WATCH=false "$BIN" serve >"$LOG" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null || true' EXIT
echo "indexing $CORPUS (slow on the first run only) ..." >&2
for _ in $(seq 2400); do
  grep -q '"index run finished"' "$LOG" && grep -q '"starting server"' "$LOG" && break
  kill -0 $PID 2>/dev/null || { cat "$LOG" >&2; exit 1; }
  sleep 0.5
done
grep -q '"index run finished"' "$LOG" || { echo "the index run did not finish" >&2; exit 1; }

# A session for the website, a personal access token for the API.
JAR=$DATA/cookies
curl -sf -o /dev/null -c "$JAR" -H "Origin: $BASE" -d sub=mock-member-0002 "$BASE/login/mock"
COOKIE="tessary_session=$(awk '$6 == "tessary_session" {print $7}' "$JAR")"
TOKEN=webbench-$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
HASH=$(printf '%s' "$TOKEN" | sha256sum | cut -d' ' -f1)
sqlite3 "$DATA/db/tessary.sqlite" "
  INSERT OR IGNORE INTO users (id, email, display_name, \"groups\", created_at, updated_at)
    VALUES ('webbench', 'webbench@example.com', 'Bench', '[\"tessary_member\"]',
            '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
  INSERT INTO personal_access_tokens (user_id, token_hash, created_at, expires_at)
    VALUES ('webbench', '$HASH', '2026-01-01T00:00:00Z', '2999-01-01T00:00:00Z');"

esc() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=sys.argv[2]))' "$1" "$2"; }
IFS=/ read -r PRODUCT VERSION SLUG <<<"$PAGE"
READ=/read/$PAGE
APIPAGE=/api/pages/$PRODUCT/$VERSION/$(esc "$SLUG" "")
Q=$(esc "$QUERY" "")

# name | path | header | header
TARGETS=(
  "home|/|Cookie: $COOKIE|"
  "read|$READ|Cookie: $COOKIE|"
  "read_hl|$READ?hl=$(esc "$HL" "")|Cookie: $COOKIE|"
  "api_page|$APIPAGE|Authorization: Bearer $TOKEN|"
  "search|/search?q=$Q|Cookie: $COOKIE|"
  "fragment|/search?q=$Q|Cookie: $COOKIE|HX-Request: true"
  "api_search|/api/search?q=$Q|Authorization: Bearer $TOKEN|"
)

# Every target once (this also fills the page cache): each must answer 200.
for t in "${TARGETS[@]}"; do
  IFS='|' read -r name path h1 h2 <<<"$t"
  args=(-H "$h1"); [ -n "$h2" ] && args+=(-H "$h2")
  out=$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "${args[@]}" "$BASE$path")
  [ "${out%% *}" = 200 ] || { echo "$name ($path) answered ${out%% *}" >&2; exit 1; }
  echo "$name: $path, ${out#* } bytes"
done

# The server's CPU time (user and system) in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
TICK_MS=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN {print 1000 / hz}')

declare -A P50 CPU
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$ROUNDS"); do
  for t in "${TARGETS[@]}"; do
    IFS='|' read -r name path h1 h2 <<<"$t"
    args=(-H "$h1"); [ -n "$h2" ] && args+=(-H "$h2")
    wrk -t1 -c1 -d1s "${args[@]}" "$BASE$path" >/dev/null  # warm-up
    before=$(cpu_ticks)
    line=$(wrk -t1 -c1 -d"$DURATION" --latency -s bench/web/report.lua "${args[@]}" "$BASE$path" | grep '^RESULT')
    after=$(cpu_ticks)
    requests=$(sed -E 's/.*requests=([0-9]+).*/\1/' <<<"$line")
    cpu=$(awk -v a="$before" -v b="$after" -v n="$requests" -v t="$TICK_MS" 'BEGIN {printf "%.3f", (b - a) * t / n}')
    echo "round=$round $name $line server_cpu_ms=$cpu load=$(cut -d' ' -f1 /proc/loadavg)"
    p50=$(sed -E 's/.*p50_ms=([0-9.]+).*/\1/' <<<"$line")
    P50[$name]="${P50[$name]:-} $p50"
    CPU[$name]="${CPU[$name]:-} $cpu"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
declare -A M C
echo
echo "| Target | Median latency (ms, median of the rounds) | Server CPU per request (ms) |"
echo "|---|---|---|"
for t in "${TARGETS[@]}"; do
  name=${t%%|*}
  M[$name]=$(median "${P50[$name]}")
  C[$name]=$(median "${CPU[$name]}")
  echo "| $name | ${M[$name]} | ${C[$name]} |"
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo
echo "| Ratio | Median latency | Server CPU | Goal (median) |"
echo "|---|---|---|---|"
for pair in "read api_page 1.5" "read_hl api_page 1.5" "search api_search 1.2" "fragment api_search 1.2"; do
  read -r a b goal <<<"$pair"
  echo "| $a / $b | $(ratio "${M[$a]}" "${M[$b]}") | $(ratio "${C[$a]}" "${C[$b]}") | at most $goal |"
done
echo "| home (ms) | ${M[home]} | ${C[home]} | under 2 |"
