#!/usr/bin/env bash
# The demo of ./run demo: what the plug-in says of itself, one file looked
# at, the bundled samples converted to PNG, one written back to IMG, every
# file checked (natively, and by the real DLL under Wine when it is there),
# and the folder of the README's tour made. Each step says what it shows
# and the command it runs, so a newcomer can type it again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
gemimg="${BUILD_NATIVE:-$root/build/native}/gemimg"
win32="${BUILD_WIN32:-$root/build/win32}"
out="$root/out"
mkdir -p "$out"
cd "$here"

step() { # TITLE, then lines of explanation
  echo
  echo "== $1"
  shift
  local line
  for line in "$@"; do echo "   $line"; done
}
# Shows the command as typed (gemimg on the path, in samples/), then runs it.
run() {
  echo "\$ gemimg $*" | sed "s|$out|out|g"
  "$gemimg" "$@"
}

echo "A demo of gemimg, the command-line program built around the GEM IMG"
echo "plug-in. It works in samples/ and writes into out/."

step "1. What the plug-in tells an image editor about itself" \
     "An editor asks each plug-in for the format it handles: its name, the" \
     "file extension, and flag words that say what it can do."
run formats

step "2. What a GEM IMG file holds" \
     "grafprog.img is the screen of a GEM drawing program: 640 x 400 pixels," \
     "black and white. \"read by: the plug-in\" means the same code a Windows" \
     "editor loads decoded it."
run info grafprog.img

step "3. Every sample converted to PNG, into out/" \
     "PNG opens in any image viewer; the originals are not changed."
run convert --force --to png -o "$out" ./*.img

step "4. A PNG converted back to IMG" \
     "16 colours, all of them standard GEM colours, so gemimg writes a" \
     "standard 16-colour file (8 header words), which every GEM reader opens."
run convert --force "$out/plaid-16.png" "$out/plaid-16.img"
run info "$out/plaid-16.img"

step "5. Every file checked" \
     "\"sound\" means the whole image reads without a fault; a damaged file" \
     "would say where its data stops."
run check ./*.img "$out/plaid-16.img"

step "6. The same check by the Windows build" \
     "gemimg.exe loads the real plug-in DLL, VX32TIMG.fio, under Wine."
if [ -x "$(command -v wine || true)" ] && [ -f "$win32/gemimg.exe" ]; then
  echo "\$ wine gemimg.exe check grafprog.img plaid-16.img"
  prefix="$(mktemp -d /tmp/gemimg-demo-wine.XXXXXX)"
  (cd "$win32" && WINEPREFIX="$prefix" WINEDEBUG=-all \
     WINEDLLOVERRIDES="mscoree,mshtml=" wine gemimg.exe check "Z:$here/grafprog.img" "Z:$here/plaid-16.img" 2>&1 |
     grep -v '^wine: configuration in') || true
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$prefix"
else
  echo "   (not shown: Wine or build/win32/gemimg.exe is missing; ./run test builds it)"
fi

step "7. What was made" "The PNG files and plaid-16.img, in $out:"
ls -l "$out" | grep -v '^total\|tour$'

bash "$here/make_tour.sh" "$out/tour"
step "Next: the tour" \
     "README.md's \"A short tour of gemimg\" goes on from here, with files made" \
     "for it in out/tour (a damaged file, a picture of 200 colours, a tree of" \
     "old disks). To follow it, with gemimg on the path:" \
     "  cd \"$out/tour\" && PATH=\"$(dirname "$gemimg"):\$PATH\"" \
     "  gemimg info tiger.img" \
     "gemimg --help lists the commands; gemimg COMMAND --help, or man -l docs/gemimg.1, says more."
