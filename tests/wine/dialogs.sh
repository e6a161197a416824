#!/usr/bin/env bash
# Screenshots of the plug-in's two boxes as a person sees them: each box is
# shown by dialogs_test.exe on Wine's virtual desktop (which draws the
# caption bar), photographed with ImageMagick's import once the program says
# it is up, and then closed. The pictures go to $ARTIFACTS. Exits 77
# (skipped) when there is nowhere to put them or no import to take them.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/lib/wine.bash"
out="${ARTIFACTS:-}"
[ -n "$out" ] || skip "ARTIFACTS is not set, no screenshots taken"
have import || skip "ImageMagick's import is missing"
mkdir -p "$out"
# The boxes and the camera on one X server: the session's, or one of our own.
if [ -z "${GEMIMG_WINE_SESSION:-}" ] || [ ! -f "$GEMIMG_WINE_SESSION/env" ]; then
  export GEMIMG_WINE_SESSION="$WORK/session"
  at_exit 'bash "$here/wine_session.sh" stop "$GEMIMG_WINE_SESSION"'
  bash "$here/wine_session.sh" start "$GEMIMG_WINE_SESSION" || exit $?
fi
# shellcheck disable=SC1091
source "$GEMIMG_WINE_SESSION/env"
for which in format props; do
  dir="$WORK/$which"
  mkdir -p "$dir"
  (cd "$BUILD_WIN32" && $WINE_RUN explorer "/desktop=gemimg-$which,640x480" dialogs_test.exe \
      --shot "$which" "Z:${dir//\//\\}") >"$dir/log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    [ -e "$dir/shown" ] && break
    sleep 0.2
  done
  if [ -e "$dir/shown" ]; then
    sleep 1 # the box paints after it has come up
    if import -window root -crop 640x480+0+0 +repage "$out/dialog-$which.png"; then
      pass "$out/dialog-$which.png"
    else
      fail "import failed for the $which box"
    fi
  else
    fail "the $which box never came up"
  fi
  touch "$dir/done"
  wait "$pid"
  if grep -q "box ended with 1" "$dir/log"; then pass "the $which box ended with 1"; else
    fail "the $which box did not end with 1:"; cat "$dir/log"
  fi
done
finish
