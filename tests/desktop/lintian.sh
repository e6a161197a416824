#!/usr/bin/env bash
# lintian on the package: no error and no warning (its notes are printed).
source "$(dirname "$0")/lib/desktop.bash"
need lintian dpkg-deb dpkg-shlibdeps dpkg-parsechangelog

deb="$(make_package "$WORK/out")" || { fail "make_deb.sh failed"; finish; }
# (lintian says once that it does not like running as root.)
if lintian --fail-on error,warning --display-info "$deb" >lintian.txt 2>lintian.err; then
  pass "lintian finds no error or warning"
else
  fail "lintian:"; sed 's/^/  | /' lintian.err | grep -v 'root privileges'
fi
sed 's/^/  | /' lintian.txt
finish
