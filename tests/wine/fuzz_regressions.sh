#!/usr/bin/env bash
# The real DLL under Wine on every kept hostile input of the reader (the
# fuzz regressions and seeds): gemimg.exe check must come through every file
# without crashing and say, byte for byte, what the native gemimg says.
set -uo pipefail
: "${WINE_RUN:=wine}" "${BUILD_WIN32:?}" "${BUILD_NATIVE:?}" "${SOURCE_DIR:?}"
ARTIFACTS="${ARTIFACTS:-/tmp}"
work="$(mktemp -d /tmp/gemimg-fuzz-wine.XXXXXX)"
trap 'rm -rf "$work"' EXIT

names=()
for dir in "$SOURCE_DIR/tests/fuzz/regressions/read_fuzz" "$SOURCE_DIR/tests/fuzz/seeds/read_fuzz"; do
  [ -d "$dir" ] || continue
  for file in "$dir"/*; do
    [ -f "$file" ] || continue
    name="$(basename "$dir" | cut -c1-1)_$(basename "$file")"
    cp "$file" "$work/$name"
    names+=("$name")
  done
done
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz_regressions: no kept inputs"
  exit 0
fi
cp "$BUILD_WIN32"/*.fio "$BUILD_WIN32"/*.dll "$BUILD_WIN32/gemimg.exe" "$work/" 2>/dev/null

cd "$work" || exit 1
"$BUILD_NATIVE/gemimg" check "${names[@]}" >native.out 2>native.err
native=$?
$WINE_RUN ./gemimg.exe check "${names[@]}" >wine.out 2>wine.err
wine=$?

failed=0
# 0: every file sound, 1: some file failed; anything else is a crash.
for pair in "native:$native" "wine:$wine"; do
  if [ "${pair#*:}" -gt 1 ]; then
    echo "FAIL ${pair%:*} gemimg check ended with ${pair#*:}"; failed=1
  fi
done
if [ "$native" -ne "$wine" ]; then
  echo "FAIL exit codes differ: native $native, Wine $wine"; failed=1
fi
if ! cmp -s native.out wine.out; then
  echo "FAIL outputs differ:"; diff native.out wine.out | head -20; failed=1
  cp native.out "$ARTIFACTS/fuzz_regressions.native.out" 2>/dev/null
  cp wine.out "$ARTIFACTS/fuzz_regressions.wine.out" 2>/dev/null
fi
echo "fuzz_regressions: ${#names[@]} kept inputs checked natively and under Wine"
if [ $failed -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $failed
