#!/usr/bin/env bash
# Installs what building, running and testing Tessary needs, and nothing that is already there.
# Debian packages through apt; front-end files (htmx, Swagger UI, fonts) and the test peers
# (OpenID Connect provider, OpenAPI validator) from the npm registry into third_party/.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git curl ca-certificates
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libxapian-dev libsqlite3-dev sqlite3
  libcmark-gfm-dev libcmark-gfm-extensions-dev libgumbo-dev libsource-highlight-dev
  libicu-dev libssl-dev libcurl4-openssl-dev libcjose-dev libjansson-dev
  nlohmann-json3-dev libfmt-dev zlib1g-dev libdtl-dev woff2 clang-format prometheus
  chromium
)
if [ "${WITH_BENCH:-0}" = 1 ]; then APT_PACKAGES+=(wrk nginx-light xapian-omega linux-perf clang libclang-rt-14-dev); fi
# `make package`: dpkg-shlibdeps (dpkg-dev) and file for the dependencies, lintian for the check.
if [ "${WITH_PACKAGE:-0}" = 1 ]; then APT_PACKAGES+=(dpkg-dev file lintian); fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO="sudo"
  echo "installing Debian packages: ${missing[*]}"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages, pinned, installed without running their scripts.
if ! command -v npm >/dev/null; then echo "npm is required (Node 20 with npm)" >&2; exit 1; fi
stamp=third_party/.npm-installed
if [ ! -f "$stamp" ] || ! cmp -s scripts/npm-packages.json "$stamp"; then
  mkdir -p third_party
  cp scripts/npm-packages.json third_party/package.json
  (cd third_party && npm install --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp scripts/npm-packages.json "$stamp"
fi

# The OpenID Connect provider the login tests run against.
./scripts/npm-install.sh tests/oidc oidc-provider

# The OpenAPI 3.1 validator the contract test runs.
./scripts/npm-install.sh tests/api @apidevtools/swagger-parser

# The browser tests' driver and accessibility checker (the browser is Debian's chromium).
./scripts/npm-install.sh tests/e2e playwright-core axe-core
