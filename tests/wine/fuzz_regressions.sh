#!/usr/bin/env bash
# The real DLL under Wine on kept hostile inputs of the reader (the fuzz
# regressions and seeds named as arguments): gemimg.exe check must come
# through every file without crashing and say, byte for byte, what the
# native gemimg says. Exits 77 (skipped) without the native gemimg.
[ $# -gt 0 ] || { echo "usage: fuzz_regressions.sh FILE..." >&2; exit 2; }
inputs=()
for file in "$@"; do inputs+=("$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"); done
source "$(dirname "$0")/lib/wine.bash"
need_native

names=()
for file in "${inputs[@]}"; do
  # The same short names on both sides, so that the reports match.
  name="$(basename "$(dirname "$file")" | cut -c1-1)_$(basename "$file")"
  cp "$file" "$WORK/$name" || exit 1
  names+=("$name")
done
cp "$BUILD_WIN32"/VX32TIMG.fio "$BUILD_WIN32"/VX32MISC.dll "$EXE" "$WORK/" || exit 1

"$NATIVE" check "${names[@]}" >native.out 2>native.err
native=$?
$WINE_RUN ./gemimg.exe check "${names[@]}" >wine.out 2>wine.err
wine=$?

# 0: every file sound, 1: some file failed; anything else is a crash.
for pair in "native:$native" "wine:$wine"; do
  [ "${pair#*:}" -gt 1 ] && fail "${pair%:*} gemimg check ended with ${pair#*:}"
done
[ "$native" -eq "$wine" ] || fail "exit codes differ: native $native, Wine $wine"
if ! cmp -s native.out wine.out; then
  fail "outputs differ:"; diff native.out wine.out | head -20
fi
cat wine.out
echo "fuzz_regressions: ${#names[@]} kept inputs checked natively and under Wine"
finish
