#!/usr/bin/env bash
# Installs what the browser tests drive Debian's chromium with (playwright-core) and check
# accessibility with (axe-core), pinned in package.json and package-lock.json, into
# tests/e2e/node_modules.
# Idempotent: does nothing when the installed set matches the pinned one.
set -euo pipefail
cd "$(dirname "$0")"

if ! command -v npm >/dev/null; then echo "npm is required (Node 20 with npm)" >&2; exit 1; fi
stamp=.installed
want="$(cat package.json package-lock.json 2>/dev/null | sha256sum || true)"
if [ -f "$stamp" ] && [ -d node_modules/playwright-core ] && [ -d node_modules/axe-core ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
if [ -f package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
else
  npm install --ignore-scripts --no-audit --no-fund --loglevel=error
fi
cat package.json package-lock.json | sha256sum >"$stamp"
