#!/usr/bin/env bash
# ./run setup on a machine that lacks packages, with apt-get, dpkg and sudo
# replaced by stand-ins that only record: each step is announced, the i386
# architecture is added for wine32, and apt's own output reaches the user
# (nothing sent to /dev/null, no -qq).
set -uo pipefail
SRC="$(cd "${1:?usage: setup_check.sh SOURCE_DIR}" && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/gemimg-setup.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

mkdir -p "$WORK/bin"
cat > "$WORK/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >> "$STUB_LOG"
echo "apt's own line: $1"
STUB
cat > "$WORK/bin/dpkg" <<'STUB'
#!/bin/sh
echo "dpkg $*" >> "$STUB_LOG"
STUB
cat > "$WORK/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$WORK/bin/"*
export STUB_LOG="$WORK/log.txt"
: > "$STUB_LOG"
# The functions of ./run, without its command dispatch, on a machine where
# wine32 and six more packages are missing.
sed -n '/^as_root()/,/^}/p; /^install_packages()/,/^}/p' "$SRC/run" > "$WORK/functions.sh"
PATH="$WORK/bin:$PATH" bash -c "source '$WORK/functions.sh'; install_packages g++ cmake wine32:i386 netpbm ffmpeg xvfb strace" \
  > "$WORK/out.txt" 2>&1
status=$?
[ "$status" = 0 ] && pass "install_packages ran" || fail "install_packages: exit $status"
for step in "7 Debian package(s) to install" "about 2.7 GB" "adding the i386 architecture" "apt-get update" "apt-get install" "setup: done"; do
  grep -qF "$step" "$WORK/out.txt" && pass "says: $step" || fail "does not say '$step'"
done
grep -qF "apt's own line: update" "$WORK/out.txt" && grep -qF "apt's own line: install" "$WORK/out.txt" &&
  pass "apt's own output is shown" || fail "apt's output is hidden: $(cat "$WORK/out.txt")"
grep -q -- '-qq' "$STUB_LOG" && fail "apt runs with -qq" || pass "apt runs without -qq"
grep -qF "dpkg --add-architecture i386" "$STUB_LOG" && pass "i386 added for wine32" || fail "no i386: $(cat "$STUB_LOG")"
grep -qF -- "install -y --no-install-recommends" "$STUB_LOG" && grep -qF "wine32:i386" "$STUB_LOG" &&
  pass "the packages are installed" || fail "install: $(cat "$STUB_LOG")"
[ "$failures" -eq 0 ] && { echo "all passed"; exit 0; }
echo "$failures failed"; exit 1
