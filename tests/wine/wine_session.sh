#!/usr/bin/env bash
# One X server (Xvfb) and one throw-away Wine prefix for a whole ctest run
# of the Windows build: `start DIR` brings them up and writes DIR/env for
# wine_run.sh; `stop DIR` takes them down and removes the prefix and DIR.
# Exits 77 (skipped) when Wine or Xvfb is missing.
set -uo pipefail
action="${1:?usage: wine_session.sh start|stop DIR}"
dir="${2:?usage: wine_session.sh start|stop DIR}"

stop() {
  [ -f "$dir/env" ] || { rm -rf "$dir"; return 0; }
  # shellcheck disable=SC1091
  source "$dir/env"
  WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1
  kill "$XVFB_PID" 2>/dev/null
  case "$WINEPREFIX" in /tmp/gemimg-wine.*) rm -rf "$WINEPREFIX" ;; esac
  rm -rf "$dir"
}

start() {
  for tool in wine wineserver wineboot Xvfb; do
    command -v "$tool" >/dev/null || { echo "wine_session: $tool is not installed: skipped"; exit 77; }
  done
  [ -f "$dir/env" ] && stop # left behind by an interrupted run
  mkdir -p "$dir"
  # Xvfb chooses a free display and writes its number to fd 3. Every
  # process that outlives this script has its output away from ctest's
  # pipes, or ctest would wait for it.
  setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
    3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
  local pid=$! number=""
  for _ in $(seq 1 100); do
    number="$(tr -dc 0-9 <"$dir/display")"
    [ -n "$number" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$number" ]; then
    echo "wine_session: Xvfb did not start:"; cat "$dir/xvfb.log"; kill "$pid" 2>/dev/null
    exit 1
  fi
  local prefix
  prefix="$(mktemp -d /tmp/gemimg-wine.XXXXXX)"
  {
    echo "export DISPLAY=:$number"
    echo "export WINEPREFIX=$prefix"
    echo "XVFB_PID=$pid"
  } >"$dir/env"
  export DISPLAY=":$number" WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # A wineserver that stays until stop, so that the tests' programs do not
  # each start (and wait for) one of their own; the first start of a fresh
  # prefix takes a while, done once here.
  setsid wineserver -p </dev/null >/dev/null 2>&1
  if ! setsid wineboot -i </dev/null >"$dir/wineboot.log" 2>&1; then
    echo "wine_session: wineboot failed:"; cat "$dir/wineboot.log"; stop; exit 1
  fi
  echo "wine_session: Xvfb on :$number, prefix $prefix"
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: wine_session.sh start|stop DIR" >&2; exit 2 ;;
esac
