#!/usr/bin/env bash
# The stripped programs of the release zip work: unpacked into a folder of
# their own, gemimg.exe loads the plug-in beside it and checks the samples
# as the native gemimg does. Exits 77 (skipped) without the native gemimg.
zip="${1:?usage: release_zip.sh ZIP}"
zip="$(cd "$(dirname "$zip")" && pwd)/$(basename "$zip")"
source "$(dirname "$0")/lib/wine.bash"
need_native

cmake -E tar xf "$zip" || exit 1
folder="$WORK/$(basename "$zip" .zip)"
cp "$SRC"/samples/*.img "$folder/" || exit 1
cd "$folder" || exit 1
samples=(*.img)
"$NATIVE" check "${samples[@]}" >native.out 2>&1
$WINE_RUN ./gemimg.exe check "${samples[@]}" >wine.out 2>&1
status=$?
cat wine.out
if [ "$status" -ne 0 ] || ! cmp -s native.out wine.out; then
  fail "gemimg.exe from the zip ended with $status; native said:"; cat native.out
else
  pass "the zip's gemimg.exe and plug-in check ${#samples[@]} samples as the native build"
fi
finish
