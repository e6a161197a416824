#!/usr/bin/env bash
# gemimg.exe under Wine against the native gemimg: the same netpbm and IMG
# files, byte for byte, from the same inputs; the same check report. PNG is
# compared in png.sh. Exits 77 (skipped) without the native gemimg.
source "$(dirname "$0")/lib/wine.bash"
need_native

mkdir -p in native windows
cp "$SOURCE_DIR"/samples/*.img "$SOURCE_DIR"/samples/src/* in/
for name in ztools_Fifth ztools_tru256 ztools_16color hypview_select_box thmuch_tiger; do
  [ -f "$CORPUS/$name.img" ] && cp "$CORPUS/$name.img" in/
done
head -c 300 in/hatch-bw.img > in/cut.img
{ cat in/bars-bw.img; printf 'xyz'; } > in/trail.img

for side in native windows; do
  for f in in/*.img; do
    b=$(basename "$f" .img)
    case $b in cut|trail) continue ;; esac
    for ext in pnm ppm; do run $side convert "../$f" "$b.$ext" 2>/dev/null; done
    run $side convert "../$f" "$b.pbm" 2>/dev/null # refused for 16 colours, alike
  done
  for f in in/*.pbm in/*.ppm; do
    b=$(basename "$f"); b=${b%.*}
    run $side convert --dpi 150 "../$f" "from-$b.img" 2>/dev/null                # 8 header words
    run $side convert --dpi 150 --header 9 "../$f" "plugin-$b.img" 2>/dev/null   # the plug-in's writer
    run $side convert --type rgb "../$f" "rgb-$b.img" 2>/dev/null
  done
  run $side convert --to pbm - - < in/bars-bw.img > $side/stdout.pbm 2>/dev/null
  run $side check ../in/cut.img ../in/trail.img ../in/bars-bw.img > $side/check.txt 2>/dev/null
  run $side info --json ../in/plaid-16.img > $side/info.json 2>/dev/null
  run $side formats > $side/formats.txt 2>/dev/null
  run $side convert --to pnm -o batch ../in/hatch-bw.img ../in/plaid-16.img ../in/cut.img 2> $side/batch.txt
  echo "exit $?" >> $side/batch.txt
  sed -i 's/ in [0-9.]* s$//' $side/batch.txt # the time taken differs
done

count=$(find native -type f | wc -l)
[ "$count" -gt 30 ] || fail "only $count native outputs"
if diff -r native windows > diff.txt; then
  echo "ok: $count outputs byte-identical between gemimg and gemimg.exe"
else
  fail "outputs differ:"; head -20 diff.txt
fi
# A full disk is named by gemimg.exe's own writers too (its PNG through
# WIC, netpbm, the XIMG writer), in the system's words.
if [ -w /dev/full ]; then
  while IFS='|' read -r what args words; do
    # shellcheck disable=SC2086
    (cd windows && $WINE_RUN "$EXE" convert $args - > /dev/full 2> full.err)
    grep -qF "standard output: $words: No space left on device" windows/full.err ||
      fail "$what to a full disk: $(tr -d '\r' < windows/full.err | head -2)"
  done <<'CASES'
PNG|--to png ../in/tiger.img|PNG: cannot write the file
PBM|--to pbm ../in/tiger.img|cannot write the output file
XIMG|--type ximg --to img ../in/plaid16.ppm|cannot write the file
CASES
  rm -f windows/full.err
else
  echo "no /dev/full: the full-disk messages are not checked"
fi

mkdir -p "${ARTIFACTS:-$WORK}/gemimg" && cp -r windows "${ARTIFACTS:-$WORK}/gemimg/" 2>/dev/null

finish
