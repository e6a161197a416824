#!/usr/bin/env bash
# gemimg.exe's wildcards, typed in cmd as Windows users type them: a pattern
# becomes the files it matches whether quoted or not (a folder with a space
# must be quoted), one that matches nothing says so, and -o makes no folder
# for it.
source "$(dirname "$0")/lib/wine.bash"

mkdir -p windows "windows/my pics"
cp "$SOURCE_DIR"/samples/*.img windows/
cp "$SOURCE_DIR"/samples/tiger.img "windows/my pics/cat.img"
cp "$SOURCE_DIR"/samples/plaid-16.img "windows/my pics/rug.img"
cp "$SOURCE_DIR"/samples/tiger.img "windows/my pics/rug.imgx" # *.img must not take it
cp "$BUILD_WIN32/VX32TIMG.fio" "$BUILD_WIN32/VX32MISC.dll" "$EXE" windows/
# One command a line, each followed by its exit status.
commands=(
  'gemimg.exe convert --to png -o all *.img'
  'gemimg.exe convert --to png -o some t*.img p?aid-16.img'
  'gemimg.exe convert --to png -o quoted "*.img"'
  'gemimg.exe check "my pics\*.img"'
  'gemimg.exe convert --to png -o "my out" "my pics\*.img"'
  'gemimg.exe convert --to png -o none *.xyz'
  'gemimg.exe check "my pics\*.xyz"'
)
{ printf '%s\r\n' '@echo off'; for c in "${commands[@]}"; do printf '%s\r\necho exit %%errorlevel%%\r\n' "$c"; done; } > windows/wild.bat
(cd windows && $WINE_RUN cmd /c wild.bat) 2>&1 | tr -d '\r' > wild.txt

expected=$(cd windows && ls *.img | sed 's/\.img$/.png/')
if [ "$(ls windows/all 2>/dev/null)" = "$expected" ]; then pass "*.img expanded to every IMG file"
else fail "*.img gave: $(ls windows/all 2>&1 | tr '\n' ' ')"; fi
if [ "$(ls windows/some 2>/dev/null | tr '\n' ' ')" = "plaid-16.png tiger.png " ]; then pass "t*.img and p?aid-16.img expanded"
else fail "t*.img p?aid-16.img gave: $(ls windows/some 2>&1 | tr '\n' ' ')"; fi
if [ "$(ls windows/quoted 2>/dev/null)" = "$expected" ]; then pass "a quoted pattern is a pattern too"
else fail "quoted \"*.img\" gave: $(ls windows/quoted 2>&1 | tr '\n' ' ')"; fi
if grep -qF 'my pics\cat.img: sound (384 x 152, black and white)' wild.txt &&
   grep -qF 'my pics\rug.img: sound (45 x 30, 16 colours)' wild.txt; then
  pass "check \"my pics\\*.img\" checks both files of the folder with a space"
else fail "check \"my pics\\*.img\": $(cat wild.txt)"; fi
grep -qF 'rug.imgx' wild.txt && fail "*.img took rug.imgx" || pass "*.img leaves rug.imgx alone"
if [ "$(ls "windows/my out" 2>/dev/null | tr '\n' ' ')" = "cat.png rug.png " ]; then pass "a quoted folder with a space converts"
else fail "\"my pics\\*.img\" to \"my out\": $(ls "windows/my out" 2>&1 | tr '\n' ' ')"; fi
if grep -qF 'gemimg: *.xyz: no file matches this pattern' wild.txt &&
   grep -qF 'my pics\*.xyz: refused: no file matches this pattern' wild.txt; then
  pass "a pattern that matches nothing says so"
else fail "patterns that match nothing: $(cat wild.txt)"; fi
[ ! -e windows/none ] && pass "-o makes no folder when nothing converts" || fail "-o none was made for nothing"
want="exit 0 exit 0 exit 0 exit 0 exit 0 exit 1 exit 1 "
[ "$(grep '^exit ' wild.txt | tr '\n' ' ')" = "$want" ] && pass "exit statuses" ||
  fail "exit statuses: $(grep '^exit ' wild.txt | tr '\n' ' '), expected $want"

finish
