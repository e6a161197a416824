#!/usr/bin/env bash
# Runs a Windows program under Wine: the CMAKE_CROSSCOMPILING_EMULATOR of the
# Windows build (ctest runs every test program through it) and the WINE_RUN
# of the Wine test scripts. In the session that GEMIMG_WINE_SESSION names
# (wine_session.sh start, the fixture of a ctest run) when it is up;
# otherwise in an X server and prefix of its own, taken down afterwards.
# Exits 77 (skipped) when Wine or Xvfb is missing.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
session="${GEMIMG_WINE_SESSION:-}"
if [ -z "$session" ] || [ ! -f "$session/env" ]; then
  session="$(mktemp -d /tmp/gemimg-wine-run.XXXXXX)"
  trap 'bash "$here/wine_session.sh" stop "$session"' EXIT
  bash "$here/wine_session.sh" start "$session" >"$session.log" 2>&1
  status=$?
  if [ $status -ne 0 ]; then cat "$session.log" >&2; rm -f "$session.log"; exit $status; fi
  rm -f "$session.log"
fi
# shellcheck disable=SC1091
source "$session/env"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
wine "$@"
