#!/usr/bin/env bash
# Installs the npm packages pinned in DIR/package.json and DIR/package-lock.json into
# DIR/node_modules, without running their scripts, and fails unless every PACKAGE named is then
# there. Idempotent: does nothing when the named packages are installed and the pinned set is
# the one installed last.
#
#   scripts/npm-install.sh tests/e2e playwright-core axe-core
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 DIR PACKAGE..." >&2
  exit 2
fi
cd "$1"
shift

if ! command -v npm >/dev/null; then echo "npm is required (Node 20 with npm)" >&2; exit 1; fi

# The pinned set: the manifest and, when there is one, the lock file.
pinned() {
  cat package.json
  if [ -f package-lock.json ]; then cat package-lock.json; fi
}
installed() {
  local p
  for p in "$@"; do [ -d "node_modules/$p" ] || return 1; done
}

stamp=.installed
if [ -f "$stamp" ] && installed "$@" && [ "$(cat "$stamp")" = "$(pinned | sha256sum)" ]; then
  exit 0
fi
if [ -f package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
else
  npm install --ignore-scripts --no-audit --no-fund --loglevel=error
fi
if ! installed "$@"; then
  echo "npm did not install all of: $* (in $PWD)" >&2
  exit 1
fi
pinned | sha256sum >"$stamp"
