#!/usr/bin/env bash
# PNG output at every compression: images large enough for gemimg's own
# encoder (above 256 KiB of image data), of the kinds that stress it (noise
# that does not compress, long runs, a tiled pattern of long-distance
# repeats, 16 colours in 4-bit rows, odd widths, several 128 KiB blocks),
# each decoded by libpng (pngtopnm checks every CRC and the zlib checksum)
# and compared with gemimg's own netpbm output; and --compression's usage.
source "$(dirname "$0")/../lib/common.bash"
need pngtopnm pgmnoise

while IFS='|' read -r name ext convert make; do
  # shellcheck disable=SC2086
  eval "$make" > $name.in.$ext 2>/dev/null
  expect_status 0 "$name to IMG" -- "$GEMIMG" convert $convert $name.in.$ext $name.img
  "$GEMIMG" convert $name.img $name.$ext 2>/dev/null
  for level in default 0 1 6 9; do
    option=""; [ $level = default ] || option="--compression $level"
    # shellcheck disable=SC2086
    expect_status 0 "$name to PNG ($level)" -- "$GEMIMG" convert $option $name.img $name-$level.png
    pngtopnm $name-$level.png > $name-$level.$ext 2>/dev/null
    same_file $name.$ext $name-$level.$ext "$name: the PNG ($level) holds the image's pixels"
  done
  # The default stays within 8 % of zlib's level 6 (or 1 KiB, for files of a
  # few KiB, where its block headers of about 100 bytes tell); level 0 stores
  # the image data as it is (a filter byte a row and the rows).
  read -r width height < <(sed -n 2p $name.$ext)
  row=$(( (width + 1) / 2 )); [ $ext = pbm ] && row=$(( (width + 7) / 8 ))
  raw=$(( (row + 1) * height ))
  fast=$(stat -c %s $name-default.png) z6=$(stat -c %s $name-6.png) z0=$(stat -c %s $name-0.png)
  { [ $((fast * 100)) -le $((z6 * 108)) ] || [ $((fast - z6)) -le 1024 ]; } && [ "$z0" -gt "$raw" ] && pass "$name: sizes (default $fast, level 6 $z6)" ||
    fail "$name: default $fast bytes, level 6 $z6, level 0 $z0 for $raw bytes of image data"
done <<'CASES'
noise|pbm||pgmnoise -randomseed=5 2403 1100 | pgmtopbm -threshold
blank|pbm||pbmmake -white 6001 1300
tiled|pbm||pbmtext -nomargins "GEM IMG 1985" | pnmtile 2003 1500
rows|pbm||random_pbm 1999 1400 11
noise16|ppm|--reduce|pgmnoise -randomseed=3 1001 700 | pgmtoppm black-red
ramp16|ppm|--reduce|pgmramp -lr 1501 700 | pgmtoppm blue-yellow
CASES

cp "$SRC/samples/tiger.img" tiger.img
for bad in 10 -1 fast ""; do
  expect_status 2 "--compression '$bad' is bad usage" -- "$GEMIMG" convert --compression "$bad" tiger.img t.png
done
[ ! -e t.png ] && pass "bad usage writes nothing" || fail "bad usage wrote t.png"
finish
