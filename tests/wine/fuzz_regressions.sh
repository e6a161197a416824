#!/usr/bin/env bash
# The real DLL under Wine on kept hostile inputs of the reader (the fuzz
# regressions and seeds named as arguments): gemimg.exe check must come
# through every file without crashing and say, byte for byte, what the
# native gemimg says. Exits 77 (skipped) without the native gemimg.
set -uo pipefail
: "${WINE_RUN:?}" "${BUILD_WIN32:?}" "${NATIVE_GEMIMG:?}"
[ $# -gt 0 ] || { echo "usage: fuzz_regressions.sh FILE..." >&2; exit 2; }
if [ ! -x "$NATIVE_GEMIMG" ]; then
  echo "fuzz_regressions: no native gemimg at $NATIVE_GEMIMG (build/native first): skipped"
  exit 77
fi
work="$(mktemp -d /tmp/gemimg-fuzz-wine.XXXXXX)"
trap 'rm -rf "$work"' EXIT

names=()
for file in "$@"; do
  # The same short names on both sides, so that the reports match.
  name="$(basename "$(dirname "$file")" | cut -c1-1)_$(basename "$file")"
  cp "$file" "$work/$name" || exit 1
  names+=("$name")
done
cp "$BUILD_WIN32"/VX32TIMG.fio "$BUILD_WIN32"/VX32MISC.dll "$BUILD_WIN32/gemimg.exe" "$work/" || exit 1

cd "$work" || exit 1
"$NATIVE_GEMIMG" check "${names[@]}" >native.out 2>native.err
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
fi
cat wine.out
echo "fuzz_regressions: ${#names[@]} kept inputs checked natively and under Wine"
exit $failed
