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

# Bad CRCs as libpng treats them natively: a critical chunk's fails the
# file, an ancillary chunk with one is dropped (no pixel size from a bad
# pHYs, no transparency from a bad tRNS), and what follows the image data
# is not read; a header whose picture the data cannot hold is refused in
# the same words, before any row. Both builds give the same IMG bytes, or
# fail with the same message.
crc_at() { # FILE TYPE: the offset of the first TYPE chunk's CRC
  local at=8 size len type
  size=$(stat -c %s "$1")
  while [ "$at" -lt "$size" ]; do
    len=$(od -An -tu4 --endian=big -j "$at" -N 4 "$1" | tr -d ' ')
    type=$(dd if="$1" bs=1 skip=$((at + 4)) count=4 2>/dev/null)
    [ "$type" = "$2" ] && { echo $((at + 8 + len)); return 0; }
    at=$((at + 12 + len))
  done
  return 1
}
bad_crc() { # IN OUT TYPE: IN with the CRC of its first TYPE chunk wrong
  local at byte
  at=$(crc_at "$1" "$3") || { fail "no $3 chunk in $1"; return 1; }
  cp "$1" "$2"
  byte=$(od -An -tu1 -j "$at" -N 1 "$1" | tr -d ' ')
  printf "\\$(printf '%03o' $((byte ^ 1)))" | dd of="$2" bs=1 seek="$at" conv=notrunc 2>/dev/null
}
chunk() { # TYPE DATA-FILE: the chunk, its CRC from gzip's trailer
  local crc size shift
  crc=$({ printf '%s' "$1"; cat "$2"; } | gzip -c | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
  size=$(stat -c %s "$2")
  for shift in 24 16 8 0; do printf "\\$(printf '%03o' $((size >> shift & 255)))"; done
  printf '%s' "$1"; cat "$2"
  printf "\\x${crc:6:2}\\x${crc:4:2}\\x${crc:2:2}\\x${crc:0:2}"
}
mkdir -p crc && rm -rf native windows && mkdir -p native windows
bad_crc png/rgb8.png crc/idat.png IDAT
bad_crc png/rgb8.png crc/ihdr.png IHDR
bad_crc png/rgb8.png crc/iend.png IEND
bad_crc png/grey1-300dpi.png crc/phys.png pHYs
bad_crc png/palette4-trns.png crc/trns.png tRNS
bad_crc png/palette4.png crc/plte.png PLTE
# 65,535 x 65,535 interlaced RGB from a few bytes of image data.
printf '\000\000\377\377\000\000\377\377\010\002\000\000\001' > ihdr.bin
printf '\170\234\143\000\000\000\001\000\001' > idat.bin
printf '' > iend.bin
{ printf '\211PNG\r\n\032\n'; chunk IHDR ihdr.bin; chunk IDAT idat.bin; chunk IEND iend.bin; } > crc/huge-interlaced.png
for f in crc/*.png; do
  b=$(basename "$f" .png)
  for side in native windows; do
    run $side convert "../$f" "$b.img" 2> $side/$b.err; echo "exit $?" >> $side/$b.err
    sed -i 's/ (WIC error 0x[0-9A-F]*)//' $side/$b.err
  done
done
if diff -r native windows > diff.txt; then
  pass "bad CRCs and a header the data cannot hold: the same IMG bytes or the same refusal both ways"
else
  fail "bad CRCs differ between the builds:"; head -20 diff.txt
fi
for b in idat ihdr plte; do grep -q "CRC error" native/$b.err || fail "$b: not refused for its CRC: $(cat native/$b.err)"; done
for b in iend phys trns; do [ -s native/$b.img ] || fail "$b: a bad ancillary CRC refused the file: $(cat native/$b.err)"; done
grep -q "cannot hold (deflate expands at most 1,032 to 1)" windows/huge-interlaced.err && pass "the huge header is refused in words" ||
  fail "huge-interlaced: $(cat windows/huge-interlaced.err)"

finish
