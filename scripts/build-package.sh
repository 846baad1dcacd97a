#!/usr/bin/env bash
# Builds the Debian package: a Release build of the server alone (no tests) in its own build tree,
# with Debian's hardening flags, then CPack's DEB generator, then lintian. `make package` runs it
# after installing the packaging tools (WITH_PACKAGE=1 scripts/install-deps.sh).
# Usage: scripts/build-package.sh [build directory, default build-package]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-package}

# What Debian's own packages are built with (stack protector, _FORTIFY_SOURCE, read-only
# relocations, immediate binding), less -g: the binary is stripped.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$(dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSARY_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
cmake --build "$build"
rm -f "$build"/tessary_*.deb
(cd "$build" && cpack -G DEB)

deb=$(ls "$build"/tessary_*.deb)
echo "built $deb"
# Errors and warnings fail the build; the informational tags are shown.
lintian --info --display-info --fail-on error,warning "$deb"
