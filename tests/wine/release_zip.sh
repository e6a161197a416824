#!/usr/bin/env bash
# The stripped programs of the release zip work: unpacked into a folder of
# their own, gemimg.exe loads the plug-in beside it and checks the samples
# as the native gemimg does. Exits 77 (skipped) without the native gemimg.
set -uo pipefail
: "${WINE_RUN:?}" "${NATIVE_GEMIMG:?}" "${SOURCE_DIR:?}"
zip="${1:?usage: release_zip.sh ZIP}"
if [ ! -x "$NATIVE_GEMIMG" ]; then
  echo "release_zip: no native gemimg at $NATIVE_GEMIMG (build/native first): skipped"
  exit 77
fi
work="$(mktemp -d /tmp/gemimg-zip-wine.XXXXXX)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && cmake -E tar xf "$zip") || exit 1
folder="$work/$(basename "$zip" .zip)"
cp "$SOURCE_DIR"/samples/*.img "$folder/" || exit 1
cd "$folder" || exit 1
samples=(*.img)
"$NATIVE_GEMIMG" check "${samples[@]}" >native.out 2>&1
$WINE_RUN ./gemimg.exe check "${samples[@]}" >wine.out 2>&1
status=$?
cat wine.out
if [ "$status" -ne 0 ] || ! cmp -s native.out wine.out; then
  echo "FAIL: gemimg.exe from the zip ended with $status; native said:"; cat native.out
  exit 1
fi
echo "release_zip: the zip's gemimg.exe and plug-in check ${#samples[@]} samples as the native build"
