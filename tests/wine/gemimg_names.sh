#!/usr/bin/env bash
# gemimg.exe under Wine keeps one input to one output, as the native build
# does: inputs that would share an output (names that differ only in case
# included, as Windows names do) fail before anything is written, and a link
# in a tree is converted under its own name, inside -o.
source "$(dirname "$0")/lib/wine.bash"
exe() { $WINE_RUN "$EXE" "$@" >out.txt 2>err.txt; }

cp "$SOURCE_DIR/samples/src/hatch.pbm" a.pbm
cp "$SOURCE_DIR/samples/src/plaid16.ppm" a.ppm
cp "$SOURCE_DIR/samples/src/bars.pbm" b.pbm
exe convert --to img a.pbm a.ppm b.pbm
rc=$?
if [ "$rc" = 1 ] && [ ! -e a.img ] && [ -s b.img ] &&
   grep -q "a.pbm: its output a.img is also the output of a.ppm; none of them is converted" err.txt &&
   grep -q "converted 1 of 3 files" err.txt; then
  pass "two inputs to one output fail, the third converts"
else
  fail "two inputs to one output: exit $rc"; sed 's/^/  | /' err.txt
fi

mkdir -p x y
cp "$SOURCE_DIR/samples/bars-bw.img" x/s.img
cp "$SOURCE_DIR/samples/hatch-bw.img" y/s.img
exe convert --to pbm -o same x/s.img y/s.img
rc=$?
[ "$rc" = 1 ] && [ ! -e same/s.pbm ] && grep -q "x/s.img: its output same/s.pbm is also the output of y/s.img" err.txt \
  && pass "two inputs into one folder fail" || { fail "two inputs into one folder: exit $rc"; sed 's/^/  | /' err.txt; }

mkdir -p case
cp "$SOURCE_DIR/samples/bars-bw.img" case/S.img
cp "$SOURCE_DIR/samples/hatch-bw.img" case/s.img
exe convert --to pbm -o cased case/S.img case/s.img
rc=$?
[ "$rc" = 1 ] && [ -z "$(ls -A cased 2>/dev/null)" ] && grep -q "is also the output of case/s.img" err.txt \
  && pass "names that differ only in case share an output on Windows" || { fail "case: exit $rc"; sed 's/^/  | /' err.txt; }

mkdir -p victim src/sub
cp "$SOURCE_DIR/samples/hatch-bw.img" victim/precious.img
echo precious > victim/precious.pnm
cp "$SOURCE_DIR/samples/bars-bw.img" src/sub/real.img
ln -s ../../victim/precious.img src/sub/link.img
exe convert --to pnm -r --force -o tree src
rc=$?
[ "$rc" = 0 ] && [ -s tree/sub/link.pnm ] && [ -s tree/sub/real.pnm ] && [ "$(cat victim/precious.pnm)" = precious ] \
  && pass "a link in a tree is converted under its own name, inside -o" || { fail "link in a tree: exit $rc"; ls -R tree; sed 's/^/  | /' err.txt; }

finish
