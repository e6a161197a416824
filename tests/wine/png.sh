#!/usr/bin/env bash
# PNG in gemimg.exe (WIC) against the native gemimg (libpng):
#   1. IMG to PNG: the PNGs of both decode (netpbm's pngtopnm) to the same
#      pixels, and read back natively give the same IMG (the pixel size comes
#      back from pHYs);
#   2. PNG to IMG: PNGs of every colour type and depth, with and without
#      transparency, interlaced, with and without pHYs, give the same IMG
#      files both ways (as true colour too, which keeps every pixel);
#      damaged PNGs fail both ways and leave nothing.
# (gemimg.exe's wildcards: wildcards.sh.)
source "$(dirname "$0")/lib/wine.bash"
need_native

# --- 1. IMG to PNG
mkdir -p img native windows
cp "$SOURCE_DIR"/samples/*.img img/
for name in ztools_Fifth ztools_16color ztools_fc1 ztools_ls hypview_select_box thmuch_tiger magicmac_fsel_inp; do
  [ -f "$CORPUS/$name.img" ] && cp "$CORPUS/$name.img" img/
done
for side in native windows; do
  for f in img/*.img; do
    b=$(basename "$f" .img)
    run $side convert "../$f" "$b.png" 2>/dev/null
  done
done
written=0
for png in native/*.png; do
  b=$(basename "$png" .png)
  win="windows/$b.png"
  [ -f "$win" ] || { fail "$b: gemimg.exe wrote no PNG"; continue; }
  if ! pngtopnm "$png" > "$b.native.pnm" 2>/dev/null || ! pngtopnm "$win" > "$b.windows.pnm" 2>/dev/null; then
    fail "$b: a PNG does not decode"; continue
  fi
  cmp -s "$b.native.pnm" "$b.windows.pnm" || { fail "$b: the PNGs' pixels differ"; continue; }
  "$NATIVE" convert "$png" "$b.native.img" 2>/dev/null
  "$NATIVE" convert "$win" "$b.windows.img" 2>/dev/null
  cmp -s "$b.native.img" "$b.windows.img" || { fail "$b: the PNGs read back differently (pixel size?)"; continue; }
  written=$((written + 1))
done
inputs=$(ls img/*.img | wc -l)
[ "$written" -eq "$inputs" ] && [ "$inputs" -gt 10 ] && pass "$written PNGs from gemimg.exe decode to the native build's pixels" ||
  fail "only $written PNGs of $inputs compared"

# --- 2. PNG to IMG
mkdir -p png
src="$SOURCE_DIR/samples/src"
# 16-bit samples whose low bytes matter, and an alpha channel, at random.
awk 'BEGIN { srand(7); print "P3 37 23 65535"; for (i = 0; i < 37 * 23 * 3; i++) print int(rand() * 65536) }' > deep.ppm
awk 'BEGIN { srand(9); print "P2 37 23 255"; for (i = 0; i < 37 * 23; i++) print int(rand() * 256) }' > mask.pgm
pnmdepth 255 deep.ppm > rich.ppm 2>/dev/null
ff() { ffmpeg -nostdin -v error -y "$@" </dev/null; }
pnmtopng "$src/bars.pbm" > png/grey1.png
pnmtopng -transparent =white "$src/bars.pbm" > png/grey1-trns.png
pnmtopng "$src/hatch.pbm" > png/grey1-odd-width.png
pnmtopng -interlace "$src/hatch.pbm" > png/grey1-interlaced.png
ppmtopgm "$src/plaid16.ppm" | pnmdepth 3 | pnmtopng > png/grey2.png
ppmtopgm "$src/plaid16.ppm" | pnmdepth 15 | pnmtopng > png/grey4.png
ff -i "$src/plaid16.ppm" -pix_fmt gray png/grey8.png
ff -i deep.ppm -pix_fmt gray16be png/grey16.png
pnmtopng "$src/plaid16.ppm" > png/palette4.png
pnmtopng -interlace "$src/stripes16.ppm" > png/palette4-interlaced.png
pnmtopng -transparent =white "$src/plaid16.ppm" > png/palette4-trns.png
ff -i "$src/plaid16.ppm" -pix_fmt pal8 png/palette8.png
ff -i "$src/plaid16.ppm" -pix_fmt rgb24 png/rgb8.png
ff -i deep.ppm -pix_fmt rgb48be png/rgb16.png
pnmtopng -alpha mask.pgm rich.ppm > png/rgba8.png
ff -i png/rgba8.png -pix_fmt rgba64be png/rgba16.png
ff -i png/rgba8.png -pix_fmt ya8 png/greya8.png
ff -i "$src/bars.pbm" -pix_fmt monob -dpi 300 png/grey1-300dpi.png
ff -i "$src/plaid16.ppm" -pix_fmt rgb24 -dpi 150 png/rgb8-150dpi.png
cp native/tiger.png native/thmuch_tiger.png png/ # the native writer's own
count=$(ls png/*.png | wc -l)
[ "$count" -ge 20 ] || fail "only $count PNG inputs were made (netpbm, FFmpeg?)"
rm -rf native windows && mkdir -p native windows
for side in native windows; do
  for f in png/*.png; do
    b=$(basename "$f" .png)
    run $side convert "../$f" "$b.img" 2> $side/$b.err; echo "exit $?" >> $side/$b.err
    run $side convert --type rgb "../$f" "$b-rgb.img" 2>/dev/null
    run $side convert --reduce "../$f" "$b-reduced.img" 2>/dev/null
  done
  sed -i 's/WIC error 0x[0-9A-F]*//' $side/*.err
done
# Messages name the file alike; libpng's and WIC's words for a damaged file
# may differ, but no input here is damaged.
made=$(find native -name '*.img' | wc -l)
if diff -r native windows > diff.txt; then
  pass "$made IMG files from $count PNGs byte-identical between gemimg and gemimg.exe"
else
  fail "PNG to IMG differs:"; head -20 diff.txt
fi
[ "$made" -ge $((count * 2)) ] || fail "only $made IMG files made from $count PNGs"

# Damaged files fail on both sides, and leave nothing behind: cut short, and
# a chunk after the header whose length runs 2 GiB past the end.
mkdir -p bad && rm -rf native windows && mkdir -p native windows
head -c $(( $(stat -c %s png/rgb16.png) / 2 )) png/rgb16.png > bad/cut.png
{ head -c 33 png/rgb8.png; printf '\177\377\377\360tEXtxyz'; } > bad/huge-chunk.png
for f in bad/*.png; do
  b=$(basename "$f" .png)
  for side in native windows; do
    run $side convert "../$f" "$b.img" 2>/dev/null
    rc=$?
    [ "$rc" = 1 ] && [ ! -e $side/$b.img ] || fail "$side: $b.png gave exit $rc$([ -e $side/$b.img ] && echo ' and an IMG')"
  done
done
[ "$FAILURES" -eq 0 ] && pass "damaged PNGs fail alike"

finish
