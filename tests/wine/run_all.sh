#!/usr/bin/env bash
# Runs the Windows tests under Wine: every *_test.exe of the Windows build,
# then every script beside this one. Expects WINEPREFIX, BUILD_WIN32,
# BUILD_NATIVE, SOURCE_DIR and ARTIFACTS (set by ./run test) and an X display.
set -uo pipefail
export WINE_RUN="${WINE_RUN:-wine}"
here="$(cd "$(dirname "$0")" && pwd)"
passed=0
failed=0
failures=()

# The first start of a fresh prefix takes a while; do it once, quietly.
wineboot -i >/dev/null 2>&1 || true

for exe in "$BUILD_WIN32"/*_test.exe; do
  [ -e "$exe" ] || continue
  name="$(basename "$exe")"
  echo "-- $name"
  if (cd "$BUILD_WIN32" && timeout 600 $WINE_RUN "./$name"); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
done

for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run_all.sh ] && continue
  name="$(basename "$script")"
  echo "-- $name"
  if timeout 900 bash "$script"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); failures+=("$name")
  fi
done

[ ${#failures[@]} -eq 0 ] || echo "failed under Wine: ${failures[*]}"
echo "wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
