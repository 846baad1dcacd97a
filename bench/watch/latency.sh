#!/usr/bin/env bash
# Time from saving a page to its words being found by GET /api/search, with the watcher on and
# its default 5 s quiet period: 10 edits of one page, each with a new word; prints each time and
# the median. Needs curl, sqlite3 and a built binary (BIN, default build/tessary).
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=${BIN:-build/tessary}
EDITS=${EDITS:-10}
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cp -r examples/docs "$work/docs"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
TESSARY_DATA_DIR=$work/data TESSARY_DOCS_DIR=$work/docs TESSARY_AUTH_MODE=mock \
  TESSARY_MOCK_AUTH_FILE=$PWD/examples/mock-users.json TESSARY_WATCH=true \
  TESSARY_LISTEN_ADDR=127.0.0.1:$port "$BIN" serve >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q '"index run finished"' "$work/log" && break; sleep 0.1; done
base=http://127.0.0.1:$port
curl -s -o /dev/null -H "Origin: $base" -d sub=mock-admin-0001 "$base/login/mock"
token=$(head -c 32 /dev/urandom | base64 | tr '+/' '-_' | tr -d '=')
hash=$(printf %s "$token" | sha256sum | cut -d' ' -f1)
sqlite3 "$work/data/db/tessary.sqlite" "INSERT INTO personal_access_tokens
  (user_id, token_hash, created_at, expires_at)
  VALUES ('mock-admin-0001', '$hash', '2026-01-01T00:00:00Z', '2099-01-01T00:00:00Z')"

times=()
for i in $(seq "$EDITS"); do
  word=$(python3 -c 'import random, string; print("quokka" + "".join(random.choices(string.ascii_lowercase, k=8)))')
  start=$(date +%s.%N)
  printf '# Latency %s\n\nThe word %s.\n' "$i" "$word" >"$work/docs/atlas/1.0/latency.md"
  for _ in $(seq 600); do
    curl -s -H "Authorization: Bearer $token" "$base/api/search?q=$word" | grep -q '"total":[1-9]' && break
    sleep 0.05
  done
  end=$(date +%s.%N)
  t=$(echo "$end - $start" | bc)
  times+=("$t")
  echo "edit $i: $t s"
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print "median: " m " s"}'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
