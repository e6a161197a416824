#!/usr/bin/env bash
# The demo of ./run demo: the bundled samples converted to PNG through the
# plug-in, one written back to IMG, every file checked, and the folder of
# the README's tour made.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
gemimg="${BUILD_NATIVE:-$root/build/native}/gemimg"
out="$root/out"
mkdir -p "$out"
cd "$here"

echo "== the plug-in"
"$gemimg" formats
echo
echo "== a probed file"
"$gemimg" info grafprog.img
echo
echo "== every sample to PNG (in $out)"
"$gemimg" convert --force --to png -o "$out" ./*.img
echo
echo "== one PNG back to IMG"
"$gemimg" convert --force "$out/plaid-16.png" "$out/plaid-16.img"
"$gemimg" info "$out/plaid-16.img"
echo
echo "== every file read through the plug-in"
"$gemimg" check ./*.img "$out/plaid-16.img"
echo
echo "== the same through the real DLL under Wine"
if [ -x "$(command -v wine || true)" ] && [ -f "${BUILD_WIN32:-$root/build/win32}/gemimg.exe" ]; then
  prefix="$(mktemp -d /tmp/gemimg-demo-wine.XXXXXX)"
  (cd "${BUILD_WIN32:-$root/build/win32}" && WINEPREFIX="$prefix" WINEDEBUG=-all \
     WINEDLLOVERRIDES="mscoree,mshtml=" wine gemimg.exe check "Z:$here/grafprog.img" "Z:$here/plaid-16.img") || true
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
fi
echo
echo "Results: $out (PNG files and plaid-16.img)"
ls -l "$out"
echo
echo "== the README's tour"
bash "$here/make_tour.sh" "$out/tour"
echo "gemimg is $gemimg; the tour's files are in $out/tour. Try it:"
echo "  cd \"$out/tour\" && PATH=\"$(dirname "$gemimg"):\$PATH\" && gemimg info tiger.img"
