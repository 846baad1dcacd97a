#!/usr/bin/env bash
# Checks the files of the Debian package against the program, without building the package:
#   - the environment file lists every setting of `tessary --help` (whose list usage_test ties
#     to the configuration), each once and commented out;
#   - the manual page lists them too, and man(1) formats it without a warning (when man is here);
#   - the changelog's first entry names the program's version;
#   - the maintainer scripts parse, and the unit passes `systemd-analyze verify` (when it is here)
#     and leaves out RestrictSUIDSGID=, which would refuse openat2.
# Usage: deploy/check-deploy.sh <tessary binary> <tessary_manpage binary>
set -euo pipefail
tessary=$(realpath "$1")
manpage=$(realpath "$2")
cd "$(dirname "$0")"

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The setting names in standard input, sorted: $1 matches a name with what surrounds it.
names() { grep -oE "$1" | grep -oE 'TESSARY_[A-Z0-9_]+' | sort || true; }

same_names() {
  local what=$1 file=$2
  if ! diff -u "$tmp/help.names" "$file" >"$tmp/diff"; then
    fail "$what does not list the settings of tessary --help (- missing, + not a setting):"
    cat "$tmp/diff" >&2
  fi
}

"$tessary" --help >"$tmp/help" || fail "tessary --help exited with status $?"
names '^  TESSARY_[A-Z0-9_]+=' <"$tmp/help" >"$tmp/help.names"
[ -s "$tmp/help.names" ] || fail "tessary --help lists no setting"

names '^#TESSARY_[A-Z0-9_]+=' <debian/tessary.env >"$tmp/env.names"
same_names "debian/tessary.env" "$tmp/env.names"
if grep -nE '^[[:space:]]*TESSARY_' debian/tessary.env >&2; then
  fail "debian/tessary.env sets a value: it lists the defaults, commented out"
fi

"$manpage" >"$tmp/tessary.8"
names '^\.BI TESSARY_[A-Z0-9_]+=' <"$tmp/tessary.8" >"$tmp/man.names"
same_names "the manual page" "$tmp/man.names"
if command -v man >/dev/null; then
  # As lintian runs it.
  LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$tmp/tessary.8" \
    >/dev/null 2>"$tmp/man.warnings" || fail "man could not format the manual page"
  if [ -s "$tmp/man.warnings" ]; then
    fail "man warns about the manual page:"
    cat "$tmp/man.warnings" >&2
  fi
else
  echo "skipped: formatting the manual page (no man here)"
fi

version=$(sed -n 's/^\.TH TESSARY 8 "[^"]*" "tessary \([^"]*\)".*/\1/p' "$tmp/tessary.8")
changelog=$(sed -n '1s/^tessary (\([^)]*\)).*/\1/p' debian/changelog)
[ "$version" = "$changelog" ] ||
  fail "debian/changelog's first entry is version '$changelog', the program is '$version'"

# RestrictSUIDSGID= makes openat2 fail (ENOSYS), and with it every read of the docs tree.
if grep -nE '^RestrictSUIDSGID=(yes|true|1|on)' debian/tessary.service >&2; then
  fail "debian/tessary.service: RestrictSUIDSGID= refuses openat2, which the server reads the docs with"
fi

for script in postinst prerm postrm; do
  sh -n "debian/$script" || fail "debian/$script does not parse"
done

if command -v systemd-analyze >/dev/null; then
  # The unit as installed, with the binary of this build in place of /usr/sbin/tessary (verify
  # checks that the commands exist) and the manual page found where MANPATH says (verify looks
  # up the unit's Documentation=). What it says about this unit fails the check; a verify that
  # cannot run at all here is skipped.
  mkdir -p "$tmp/unit" "$tmp/man/man8"
  cp "$tmp/tessary.8" "$tmp/man/man8/"
  sed "s|/usr/sbin/tessary|$tessary|g" debian/tessary.service >"$tmp/unit/tessary.service"
  status=0
  MANPATH="$tmp/man" systemd-analyze verify "$tmp/unit/tessary.service" >"$tmp/verify" 2>&1 ||
    status=$?
  if grep -i 'tessary' "$tmp/verify" >"$tmp/verify.ours"; then
    fail "systemd-analyze verify:"
    cat "$tmp/verify.ours" >&2
  elif [ "$status" != 0 ]; then
    echo "skipped: systemd-analyze verify cannot run here: $(cat "$tmp/verify")"
  fi
else
  echo "skipped: verifying the unit (no systemd-analyze here)"
fi

if [ "$failed" = 0 ]; then echo "deployment files: ok"; fi
exit "$failed"
