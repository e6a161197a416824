#!/usr/bin/env bash
# Pictures that do not fit IMG as they are: transparency composited over a
# background, colours reduced (with and without dithering, the pixels it
# changed said), and pixels that are not square made square on the way out.
source "$(dirname "$0")/../lib/common.bash"
need pnmtopng pamtopnm

plain() { pamtopnm -plain "$1" | tr -s ' \n' ' ' | sed 's/ $//'; }
count_lines() { grep -c -- "$2" "$1"; }

# Transparency: an alpha channel, a transparent colour, grey with alpha.
printf 'P3\n4 1\n255\n255 0 0  255 0 0  0 0 255  0 0 0\n' > colours.ppm
printf 'P2\n4 1\n255\n255 0 0 128\n' > opacity.pgm
pnmtopng -alpha=opacity.pgm colours.ppm > alpha.png
while IFS='|' read -r what options want; do
  # shellcheck disable=SC2086
  expect_status 0 "alpha over $what" -- "$GEMIMG" convert --force $options alpha.png alpha.img
  [ "$(count_lines err.txt "3 of 4 pixels are transparent or partly so: composited over $what (--background)")" = 1 ] \
    && pass "said once: composited over $what" || fail "the compositing note: $(cat err.txt)"
  "$GEMIMG" convert --force alpha.img alpha.ppm
  [ "$(plain alpha.ppm)" = "P3 4 1 255 $want" ] && pass "the pixels over $what" || fail "over $what: $(plain alpha.ppm)"
done <<'CASES'
white||255 0 0 255 255 255 255 255 255 127 127 127
black|--background black|255 0 0 0 0 0 0 0 0 0 0 0
#ffff00|--background=#FFFF00|255 0 0 255 255 0 255 255 0 127 127 0
CASES
pnmtopng -transparent=red colours.ppm > keyed.png
expect_status 0 "a transparent colour" -- "$GEMIMG" convert keyed.png keyed.img
expect_text err.txt "2 of 4 pixels are transparent or partly so: composited over white" "the keyed pixels are counted"
"$GEMIMG" convert keyed.img keyed.ppm
[ "$(plain keyed.ppm)" = "P3 4 1 255 255 255 255 255 255 255 0 0 255 0 0 0" ] && pass "keyed pixels become white" \
  || fail "keyed: $(plain keyed.ppm)"
# 1-bit grey with a transparent level (tRNS): those pixels too are
# composited over the background, of any colour.
printf 'P1\n4 1\n1 0 1 0\n' > bw.pbm
pnmtopng -transparent=white bw.pbm > bw-keyed.png
while IFS='|' read -r background out want; do
  expect_status 0 "1-bit grey with a transparent level over $background" -- \
    "$GEMIMG" convert --force --background "$background" bw-keyed.png bw-keyed.img
  expect_text err.txt "2 of 4 pixels are transparent or partly so: composited over $background" \
    "1-bit grey over $background: the keyed pixels are counted"
  "$GEMIMG" convert --force bw-keyed.img bw-keyed.$out
  [ "$(plain bw-keyed.$out)" = "$want" ] && pass "1-bit grey: the keyed pixels over $background" \
    || fail "1-bit grey over $background: $(plain bw-keyed.$out)"
done <<'CASES'
black|pbm|P1 4 1 1111
#ff0000|ppm|P3 4 1 255 0 0 0 255 0 0 0 0 0 255 0 0
CASES
printf 'P2\n4 1\n255\n0 0 0 255\n' > grey.pgm
pnmtopng -alpha=opacity.pgm grey.pgm > grey-alpha.png
expect_status 0 "grey with alpha to black and white" -- "$GEMIMG" convert --type bw grey-alpha.png grey-alpha.img
"$GEMIMG" convert grey-alpha.img grey-alpha.pbm
[ "$(plain grey-alpha.pbm)" = "P1 4 1 1000" ] && pass "transparent black is white" || fail "grey: $(plain grey-alpha.pbm)"
printf 'P2\n4 1\n255\n255 255 255 255\n' > opaque.pgm
pnmtopng -alpha=opaque.pgm colours.ppm > opaque.png
expect_status 0 "an alpha channel with every pixel opaque" -- "$GEMIMG" convert opaque.png opaque.img
grep -q "transparent" err.txt && fail "opaque pixels said to be transparent" || pass "nothing said of opaque pixels"

# Reductions: a grey ramp to black and white, and colours to the 16.
awk 'BEGIN { print "P2"; print 64, 8; print 255; for (y = 0; y < 8; y++) { line = ""
  for (x = 0; x < 64; x++) line = line " " int(x * 255 / 63); print line } }' > ramp.pgm
whites() { pamtopnm -plain "$1" | tail -n +3 | tr -cd '0' | wc -c; }
expect_status 0 "threshold to black and white" -- "$GEMIMG" convert --type bw ramp.pgm threshold.img
expect_text err.txt "ramp.pgm: reduced to black and white at half brightness (496 of 512 pixels changed)" \
  "the threshold says how many pixels changed"
expect_status 0 "dithered to black and white" -- "$GEMIMG" convert --type bw --dither ramp.pgm dither.img
expect_text err.txt "ramp.pgm: reduced to black and white, dithered (" "dithering says so"
"$GEMIMG" convert threshold.img threshold.pbm && "$GEMIMG" convert dither.img dither.pbm
[ "$(whites threshold.pbm)" = 256 ] && pass "the threshold whitens half the ramp" || fail "threshold: $(whites threshold.pbm) white"
w=$(whites dither.pbm)
[ "$w" -ge 246 ] && [ "$w" -le 266 ] && pass "dithering keeps the ramp's brightness ($w of 512 white)" \
  || fail "dithering: $w of 512 white"
cmp -s threshold.pbm dither.pbm && fail "dithering changed nothing" || pass "dithering differs from the threshold"
ppmrainbow() { awk 'BEGIN { print "P3"; print 48, 4; print 255; for (y = 0; y < 4; y++) { line = ""
  for (x = 0; x < 48; x++) line = line " " int(x * 255 / 47) " " int(y * 80) " " 255 - int(x * 255 / 47)
  print line } }'; }
ppmrainbow > rainbow.ppm
expect_status 0 "--reduce" -- "$GEMIMG" convert --reduce rainbow.ppm nearest.img
expect_text err.txt "reduced to the standard 16 colours, each pixel to its nearest (" "--reduce says how many pixels changed"
expect_text err.txt " of 192 pixels changed)" "out of all of them"
expect_status 0 "--reduce --dither" -- "$GEMIMG" convert --reduce --dither rainbow.ppm dithered.img
expect_text err.txt "reduced to the standard 16 colours, dithered (" "--reduce --dither says so"
"$GEMIMG" convert nearest.img nearest.ppm && "$GEMIMG" convert dithered.img dithered.ppm
cmp -s nearest.ppm dithered.ppm && fail "dithering changed no colour" || pass "dithered colours differ from the nearest"
pamtopnm < "$SRC/samples/src/plaid16.ppm" > plaid.ppm
expect_status 0 "--reduce of standard colours" -- "$GEMIMG" convert --reduce --dither plaid.ppm plaid.img
[ ! -s err.txt ] && pass "standard colours change no pixel, and nothing is said" || fail "said: $(cat err.txt)"
expect_status 0 "--reduce of black and white input" -- "$GEMIMG" convert --reduce "$SRC/samples/src/bars.pbm" bars16.img
"$GEMIMG" info bars16.img | grep -q "16 colours" && pass "--reduce makes 16 colours of 1-bit input" || fail "not 16 colours"

# Square pixels: taller than wide grows the height, wider than tall the width.
expect_status 0 "--square towards PNG" -- "$GEMIMG" convert --square "$SRC/samples/tiger.img" tiger.png
expect_text err.txt "tiger.img: pixels made square: 384 x 152 scaled to 384 x 335" "--square says what it did"
expect_status 0 "the squared PNG back to IMG" -- "$GEMIMG" convert tiger.png tiger-back.img
"$GEMIMG" info tiger-back.img > info.txt
expect_text info.txt "height:         335 pixels" "the height grew"
expect_text info.txt "pixel size:     169 x 169 micrometres" "pHYs keeps the smaller side's pixel size"
expect_status 0 "--square towards PBM" -- "$GEMIMG" convert --square "$SRC/samples/tiger.img" tiger.pbm
[ "$(head -c 11 tiger.pbm | tr '\n' ' ')" = "P4 384 335 " ] && pass "PBM squared too" || fail "$(head -c 11 tiger.pbm)"
printf 'P1\n3 2\n1 0 1\n0 1 1\n' > wide.pbm
pnmtopng -size "2000 4000 1" wide.pbm > wide.png # pixels twice as wide as tall
"$GEMIMG" convert wide.png wide.img
"$GEMIMG" info wide.img > info.txt
expect_text info.txt "aspect ratio:   2.000 (wider than tall; --square gives 6 x 2)" "info shows wide pixels"
expect_status 0 "--square of wide pixels" -- "$GEMIMG" convert --square wide.img wide-square.pbm
[ "$(plain wide-square.pbm)" = "P1 6 2 110011 001111" ] && pass "each pixel repeated across" \
  || fail "wide: $(plain wide-square.pbm)"
"$GEMIMG" convert "$SRC/samples/bars-bw.img" bars.png
expect_status 0 "--square of square pixels" -- "$GEMIMG" convert --square "$SRC/samples/bars-bw.img" bars-square.png
same_file bars.png bars-square.png "square pixels stay as they are"
[ ! -s err.txt ] && pass "and nothing is said" || fail "said: $(cat err.txt)"
finish
