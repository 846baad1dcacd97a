#!/usr/bin/env bash
# wrk against "GET /static/css/app.css": our server (the embedded static tree, bench binary
# http_static_server) side by side with nginx serving the same bytes on loopback.
# Writes bench/results/http.md. Needs wrk and nginx-light (WITH_BENCH=1 scripts/install-deps.sh).
#
#   bench/http/run.sh                 # builds a Release build of core and http in build-bench-http
#   BUILD=build-bench bench/http/run.sh   # or uses http_static_server from an existing build
#   CONNS=100 DURATION=15s ROUNDS=3 bench/http/run.sh
#   URL_PATH=/static/htmx.js OUT=/tmp/htmx.md bench/http/run.sh   # another file of the tree
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
CONNS=${CONNS:-100}
THREADS=${THREADS:-2}
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-3}
PORT_OURS=${PORT_OURS:-18081}
PORT_NGINX=${PORT_NGINX:-18082}
URL_PATH=${URL_PATH:-/static/css/app.css}
OUT=${OUT:-bench/results/http.md}

for tool in wrk nginx curl; do
  command -v $tool >/dev/null || [ -x /usr/sbin/$tool ] || { echo "$tool is missing (WITH_BENCH=1 scripts/install-deps.sh)" >&2; exit 1; }
done
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ -z "${BUILD:-}" ]; then
  BUILD=build-bench-http
  cmake -S . -B $BUILD -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF \
    -DTESSARY_DIRS="core;http" >/dev/null
fi
cmake --build $BUILD --target http_static_server >/dev/null
BIN=$BUILD/src/http/http_static_server

TMP=$(mktemp -d)
chmod 755 "$TMP"  # nginx workers run as another user when started by root
cleanup() {
  [ -n "${OURS_PID:-}" ] && kill "$OURS_PID" 2>/dev/null || true
  [ -f "$TMP/nginx.pid" ] && kill "$(cat "$TMP/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  rm -rf "$TMP"
}
trap cleanup EXIT

$BIN 127.0.0.1:$PORT_OURS >"$TMP/ours.log" 2>&1 &
OURS_PID=$!
for _ in $(seq 50); do curl -sf -o /dev/null http://127.0.0.1:$PORT_OURS$URL_PATH && break; sleep 0.1; done
sleep 1
IDLE_RSS_KB=$(awk '/VmRSS/ {print $2}' /proc/$OURS_PID/status)

# nginx serves the very bytes our server serves.
mkdir -p "$TMP/root$(dirname "$URL_PATH")" "$TMP/logs"
curl -sf http://127.0.0.1:$PORT_OURS$URL_PATH -o "$TMP/root$URL_PATH"
chmod -R a+rX "$TMP/root"
curl -sf -o /dev/null http://127.0.0.1:$PORT_NGINX$URL_PATH 2>/dev/null || true
SIZE=$(stat -c %s "$TMP/root$URL_PATH")
cat >"$TMP/nginx.conf" <<CONF
worker_processes auto;
pid $TMP/nginx.pid;
error_log $TMP/logs/error.log;
daemon on;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $TMP/logs; proxy_temp_path $TMP/logs; fastcgi_temp_path $TMP/logs;
  uwsgi_temp_path $TMP/logs; scgi_temp_path $TMP/logs;
  server {
    listen 127.0.0.1:$PORT_NGINX;
    root $TMP/root;
  }
}
CONF
$NGINX -c "$TMP/nginx.conf" -p "$TMP" 2>/dev/null
for _ in $(seq 50); do curl -sf -o /dev/null http://127.0.0.1:$PORT_NGINX$URL_PATH && break; sleep 0.1; done
curl -sf -o /dev/null http://127.0.0.1:$PORT_NGINX$URL_PATH ||
  { echo "nginx does not serve $URL_PATH:" >&2; cat "$TMP/logs/error.log" >&2; exit 1; }

# run_wrk PORT -> "rps p99 errors non2xx"
run_wrk() {
  local out
  out=$(wrk -t$THREADS -c$CONNS -d$DURATION --latency http://127.0.0.1:$1$URL_PATH)
  echo "$out" >>"$TMP/wrk.log"
  local rps p99 errs non2xx
  rps=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  p99=$(echo "$out" | awk '$1=="99%" {print $2}')
  errs=$(echo "$out" | awk '/Socket errors/ {gsub(",","");s=$4+$6+$8+$10} END {print s+0}')
  non2xx=$(echo "$out" | awk '/Non-2xx/ {print $5} END {}' | head -1)
  echo "$rps $p99 $errs ${non2xx:-0}"
}

LOAD1=$(cut -d' ' -f1 /proc/loadavg)
# Warm both up, then alternate rounds so both see the same machine load.
wrk -t$THREADS -c$CONNS -d2s http://127.0.0.1:$PORT_OURS$URL_PATH >/dev/null
wrk -t$THREADS -c$CONNS -d2s http://127.0.0.1:$PORT_NGINX$URL_PATH >/dev/null
rows=""
best_ours=0; best_nginx=0; tot_err=0
for i in $(seq $ROUNDS); do
  read -r o_rps o_p99 o_err o_non <<<"$(run_wrk $PORT_OURS)"
  read -r n_rps n_p99 n_err n_non <<<"$(run_wrk $PORT_NGINX)"
  ratio=$(awk -v a="$o_rps" -v b="$n_rps" 'BEGIN {printf "%.2f", a/b}')
  rows+="| $i | $o_rps | $o_p99 | $((o_err + o_non)) | $n_rps | $n_p99 | $((n_err + n_non)) | $ratio |"$'\n'
  tot_err=$((tot_err + o_err + o_non))
  echo "round $i: ours $o_rps req/s p99 $o_p99 errors $((o_err + o_non)); nginx $n_rps req/s p99 $n_p99; ratio $ratio"
done
med() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
MED_OURS=$(echo "$rows" | awk -F'|' 'NF>2 {print $3}' | med)
MED_NGINX=$(echo "$rows" | awk -F'|' 'NF>2 {print $6}' | med)
MED_RATIO=$(awk -v a="$MED_OURS" -v b="$MED_NGINX" 'BEGIN {printf "%.2f", a/b}')
AFTER_RSS_KB=$(awk '/VmRSS/ {print $2}' /proc/$OURS_PID/status)

CPU=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
mkdir -p "$(dirname "$OUT")"
cat >"$OUT" <<MD
# HTTP benchmark: static file, our server against nginx

Measured $(date -u +"%Y-%m-%d %H:%M UTC") by \`bench/http/run.sh\` on $(nproc) CPUs ($CPU), load
average before the run $LOAD1 (the machine is shared: wrk, both
servers and anything else running compete for the same cores).

- Request: \`GET $URL_PATH\` ($SIZE bytes), wrk $(wrk -v 2>&1 | head -1 | awk '{print $2}'), $THREADS threads,
  $CONNS connections, $DURATION per run, keep-alive; $ROUNDS rounds alternating the two servers.
- Ours: \`http_static_server\` (Release build; the embedded static tree behind \`Mux\` and
  \`FileServer\`, the handler run on the I/O thread), default options
  (I/O threads = CPUs; the static tree answers on them, as in the program).
- Reference: nginx $($NGINX -v 2>&1 | sed 's/.*nginx\///') (nginx-light), \`worker_processes auto\`, sendfile, access log off,
  serving the same bytes from a temporary directory.

| round | ours req/s | ours p99 | ours errors | nginx req/s | nginx p99 | nginx errors | ratio |
|---|---|---|---|---|---|---|---|
${rows}
Median: ours $MED_OURS req/s, nginx $MED_NGINX req/s, ratio **$MED_RATIO** (goal: at least 0.80).
Errors of ours over all rounds (socket errors and non-2xx answers): $tot_err.

Resident memory of our server: $(awk -v k=$IDLE_RSS_KB 'BEGIN {printf "%.1f", k/1024}') MB idle after start,
$(awk -v k=$AFTER_RSS_KB 'BEGIN {printf "%.1f", k/1024}') MB after the runs.
MD
if awk -v l="$LOAD1" -v n="$(nproc)" 'BEGIN {exit !(l > n)}'; then
  cat >>"$OUT" <<MD

Caveat: the load average ($LOAD1) exceeded the number of CPUs when the run began, so the
figures are only indicative. Under such contention the scheduler shares CPU time per thread:
our server (I/O threads plus the worker pool) gets a larger share than nginx's one process per CPU,
which flatters the ratio. Re-run on an idle machine for figures to compare over time.
MD
fi
echo "wrote $OUT"
