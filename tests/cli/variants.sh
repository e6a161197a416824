#!/usr/bin/env bash
# gemimg on the IMG variants the plug-in does not read or write: pictures
# written as XIMG by default and read back by FFmpeg and by gemimg to their
# pixels; a round trip through gemimg's own reader for every form; 8-word
# standard files; info and check of variants; refusals in words; --salvage.
source "$(dirname "$0")/../lib/common.bash"
need pamtopnm
corpus="$SRC/../shared/corpus/real"

# A picture of COLOURS colours (none of them standard GEM colours, none
# black or white), or with a fifth argument a colour rule of its own: grey
# levels, black and white, standard colours, or 5-5-5 colours widened as a
# 5-bit component is (its top bits repeated).
picture() { # NAME WIDTH HEIGHT COLOURS [RULE]
  awk -v w="$2" -v h="$3" -v n="$4" -v rule="${5:-}" 'BEGIN { print "P3"; print w, h; print 255
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) { k = (x * 7 + y * 13) % n
      if (rule == "grey") print k, k, k
      else if (rule == "bw") print (k ? "0 0 0" : "255 255 255")
      else if (rule == "standard") print (k == 0 ? "255 255 255" : k == 1 ? "255 0 0" : "0 0 255")
      else if (rule == "555") { r = k % 32; g = int(k / 32) % 32; b = (k * 7) % 32
        print r * 8 + int(r / 4), g * 8 + int(g / 4), b * 8 + int(b / 4) }
      else print (k * 37) % 256, (int(k / 256) * 29 + 3) % 256, (k * 11) % 256 } }' | pamtopnm > "$1.ppm"
}
rgb() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgb24 - 2>/dev/null; }

# Colour pictures the standard forms would change: XIMG by default, in as
# few planes as hold them; FFmpeg and gemimg read them back to the pixels.
while read -r name width height colours planes; do
  picture $name $width $height $colours
  expect_status 0 "$name: $colours colours convert" -- "$GEMIMG" convert $name.ppm $name.img
  if [ "$planes" = 24 ]; then form="XIMG true colour (24 planes)"; else
    form="XIMG with $planes plane$([ "$planes" = 1 ] || echo s) and its own $colours colours"; fi
  expect_text err.txt "$name.ppm: written as $form" "$name: the form chosen in one line"
  [ "$(wc -l < err.txt)" -eq 1 ] && pass "$name: one line" || fail "$name: $(wc -l < err.txt) lines"
  [ "$(od -An -tx1 -j 16 -N 4 $name.img | tr -d ' ')" = 58494d47 ] && pass "$name: an XIMG header" || fail "$name: no XIMG magic"
  [ "$(od -An -tu1 -j 5 -N 1 $name.img | tr -d ' ')" = "$planes" ] && pass "$name: $planes planes" || fail "$name: planes"
  "$GEMIMG" convert $name.img back-$name.ppm 2>/dev/null
  same_file $name.ppm back-$name.ppm "$name: gemimg reads back the pixels"
  if want_tool "$name: FFmpeg's reading" ffmpeg; then
    cmp -s <(rgb $name.ppm) <(rgb $name.img) && pass "$name: FFmpeg reads back the pixels" || fail "$name: FFmpeg's pixels differ"
  fi
done <<'PICTURES'
two 19 7 2 1
four 33 9 4 2
sixteen 40 12 16 4
many 64 20 200 8
thousands 300 200 5000 24
PICTURES

# Every form, round trip through gemimg's own reader (and the plug-in for
# its standard files): PICTURE TYPE [OPTIONS...].
picture mono 48 17 2 bw
picture standard 31 9 3 standard
picture greys 50 6 256 grey
picture direct 70 3 1024 555
while read -r source type options; do
  what="$source as --type $type $options"
  # shellcheck disable=SC2086
  expect_status 0 "$what: written" -- "$GEMIMG" convert --type $type $options $source.ppm rt.img --force
  expect_status 0 "$what: read" -- "$GEMIMG" convert rt.img rt.ppm --force
  if [ "$type" = 8bit ]; then ppmtopgm < $source.ppm | ppmtoppm > want.ppm 2>/dev/null; else cp $source.ppm want.ppm; fi
  same_file want.ppm rt.ppm "$what: the pixels come back"
done <<'FORMS'
mono bw
mono bw --header 9
standard 16
standard 16 --header 9
mono 16
four ximg
two ximg1
four ximg2
four ximg4
sixteen ximg4
four ximg8
many ximg8
many ximg24
thousands ximg24
mono ximg24
greys 8bit
direct rgb
direct hicolor
FORMS
expect_status 1 "a picture too rich for its planes" -- "$GEMIMG" convert --type ximg2 sixteen.ppm x2.img
expect_text err.txt "more than XIMG with 2 planes holds" "the refusal says why"
[ ! -e x2.img ] && pass "nothing written for it" || fail "x2.img written"

# Standard files: 8 header words by default, the plug-in's file without its
# ninth word (--header 9 gives the plug-in's own bytes), which FFmpeg opens too.
for source in mono standard; do
  "$GEMIMG" convert --header 9 $source.ppm p9-$source.img 2>/dev/null
  "$GEMIMG" convert $source.ppm p8-$source.img 2>/dev/null
  "$GEMIMG" convert --header 8 $source.ppm h8-$source.img 2>/dev/null
  [ "$(od -An -tu1 -j 3 -N 1 p8-$source.img | tr -d ' ')" = 8 ] && pass "$source: 8 header words by default" || fail "$source: header"
  [ "$(od -An -tu1 -j 3 -N 1 p9-$source.img | tr -d ' ')" = 9 ] && pass "$source: 9 with --header 9" || fail "$source: --header 9"
  same_file p8-$source.img h8-$source.img "$source: --header 8 is the default"
  cmp -s <(head -c 16 p9-$source.img | od -An -tx1 -j 4) <(head -c 16 p8-$source.img | od -An -tx1 -j 4) &&
    cmp -s <(tail -c +19 p9-$source.img) <(tail -c +17 p8-$source.img) &&
    pass "$source: the plug-in's file but for the ninth word" || fail "$source: the 8-word file differs from the plug-in's"
  if want_tool "$source: FFmpeg's reading" ffmpeg; then
    cmp -s <(rgb $source.ppm) <(rgb p8-$source.img) && pass "$source: FFmpeg reads the 8-word file" || fail "$source: FFmpeg"
    [ -z "$(rgb p9-$source.img | head -c 1 | od -An)" ] && pass "$source: FFmpeg refuses the 9-word file" ||
      fail "$source: FFmpeg now reads 9-word files (update docs/variants.md)"
  fi
done

# info and check of variants; the plug-in's files as before.
if [ -d "$corpus" ]; then
  expect_status 0 "info of an XIMG file" -- "$GEMIMG" info "$corpus/hypview_st-guide.img"
  expect_text out.txt "read by:        gemimg's own reader" "read by the host's reader"
  expect_text out.txt "header:         XIMG" "the header kind"
  expect_text out.txt "pixel size:     0 x 0 micrometres (unknown)" "a pixel size of 0 is unknown"
  expect_text out.txt "palette:        from the file (16 colours)" "the palette and its source"
  expect_text out.txt "padding:        8 pixels" "the padding"
  expect_status 0 "info of a 16-pixel-padded file" -- "$GEMIMG" info --json "$corpus/ztools_T2__IC2.img"
  expect_text out.txt '"reader": "gemimg", "header": "XIMG", "version": 1' "JSON: reader, header, version"
  expect_text out.txt '"padding": 16' "JSON: the padding"
  expect_status 0 "info of a plug-in file" -- "$GEMIMG" info "$corpus/thmuch_tiger.img"
  expect_text out.txt "data type:      black and white (64)" "the plug-in's data type"
  expect_text out.txt "read by:        the plug-in" "read by the plug-in"
  expect_status 0 "check of a variant with trailing bytes" -- "$GEMIMG" check "$corpus/hypview_disk.img"
  expect_text out.txt "sound (37 x 34, XIMG, 4 planes); 28 bytes follow the image data, which ends at byte 549" \
    "trailing bytes after a variant"
  # A pixel size of 0: no pHYs in the PNG, then 72 dpi back in IMG.
  if "$GEMIMG" convert "$corpus/hypview_lines.img" lines.png 2>/dev/null; then
    "$GEMIMG" convert lines.png lines.img 2>/dev/null
    "$GEMIMG" info lines.img > out.txt
    expect_text out.txt "pixel size:     353 x 353 micrometres (71.95 x 71.95 dpi)" "pixel size 0 becomes 72 dpi"
  fi
  # Through a pipe: copied to a file first, so the padding is still chosen by the records.
  "$GEMIMG" convert "$corpus/xaaes_hc_dbox.img" dbox.ppm 2>/dev/null
  expect_status 0 "a variant through a pipe" -- sh -c "cat '$corpus/xaaes_hc_dbox.img' | \"$GEMIMG\" convert --to ppm - - > piped.ppm"
  same_file dbox.ppm piped.ppm "the piped variant reads as the file does"
  # Batch: variants and standard files together.
  expect_status 0 "a batch of variants" -- "$GEMIMG" convert --to pnm -o batch "$corpus/xaaes_hc_dbox.img" \
    "$corpus/ztools_fsnap32k.img" "$corpus/thmuch_tiger.img" "$corpus/ztools_4colors.img"
  [ "$(find batch -name '*.pnm' | wc -l)" -eq 4 ] && pass "every file of the batch converted" || fail "batch outputs"
fi

# Refusals in words.
printf '\0\1\0\13\0\14\0\2\0\125\0\125\0\10\0\1XIMG\0\0' > x12.img
expect_status 1 "a 12-plane XIMG" -- "$GEMIMG" convert x12.img x12.ppm
expect_text err.txt "x12.img: XIMG with 12 planes is not supported" "the reader's refusal in words"
grep -q "Unknown file format" err.txt && fail "the plug-in's bare report shown" || pass "no bare plug-in report"
expect_status 1 "-v shows the plug-in's report too" -- "$GEMIMG" -v convert x12.img x12.ppm
expect_text err.txt "plug-in: Unknown file format. (module 831, routine 1, site 3, message 7020)" "the report with -v"
printf 'GIF89a not this' > gif.img
expect_status 1 "not an IMG file" -- "$GEMIMG" info gif.img
expect_text err.txt "gif.img: not an IMG file: the version word is 18249" "the cause in words"
# A file of a format gemimg knows: which it is, and what to run.
expect_status 1 "info on a PPM file" -- "$GEMIMG" info mono.ppm
expect_text err.txt "mono.ppm: a PPM file, not an IMG file; to make an IMG file of it: gemimg convert mono.ppm mono.img" \
  "the format named, and the command"
if "$GEMIMG" convert mono.ppm mono.png 2>/dev/null; then
  expect_status 1 "check of a PNG file" -- "$GEMIMG" check mono.png
  expect_text out.txt "mono.png: refused: a PNG file, not an IMG file; to make an IMG file of it: gemimg convert mono.png mono.img" \
    "a PNG named as such"
fi

# A read that stops: nothing written, or with --salvage the rows read and
# the rest blank, still exit 1.
"$GEMIMG" convert four.img four-whole.ppm 2>/dev/null
size=$(wc -c < four.img)
head -c $((size * 2 / 3)) four.img > four-cut.img
expect_status 1 "a cut file fails" -- "$GEMIMG" convert four-cut.img cut.ppm
[ ! -e cut.ppm ] && pass "nothing written without --salvage" || fail "cut.ppm written"
expect_status 1 "--salvage still fails" -- "$GEMIMG" convert --salvage four-cut.img cut.ppm
expect_text err.txt "four-cut.img: the read stopped at line " "says where it stopped"
expect_text err.txt "written blank (--salvage)" "says the rest is blank"
read -r lines < <(sed -n 's/.*stopped at line \([0-9]*\) of 9.*/\1/p' err.txt)
if [ -n "${lines:-}" ] && [ -s cut.ppm ]; then
  row=$((33 * 3))
  cmp -s <(tail -c $((9 * row)) four-whole.ppm | head -c $((lines * row))) <(tail -c $((9 * row)) cut.ppm | head -c $((lines * row))) &&
    pass "the $lines rows read are kept" || fail "the rows read differ"
  palette0=$(od -An -tu2 --endian=big -j 22 -N 6 four.img | awk '{ printf "%d %d %d", int($1 * 255 / 1000 + 0.5), int($2 * 255 / 1000 + 0.5), int($3 * 255 / 1000 + 0.5) }')
  want=$(tail -c $(((9 - lines) * row)) cut.ppm | od -An -tu1 -v | tr -s ' \n' ' ' | awk '{ for (i = 1; i <= NF; i += 3) print $i, $(i+1), $(i+2) }' | sort -u)
  [ "$want" = "$palette0" ] && pass "the rest is palette entry 0 ($palette0)" || fail "the rest is '$want', not '$palette0'"
else
  fail "no salvaged output ($(cat err.txt))"
fi
cp "$SRC/samples/bars-bw.img" bars.img
head -c 60 bars.img > bars-cut.img
expect_status 1 "--salvage of a plug-in file" -- "$GEMIMG" convert --salvage bars-cut.img bars-cut.pbm
expect_text err.txt "File reading error. (the file ends after 60 bytes, before the image is complete); the " "the plug-in's reason and the salvage"
tail -c 25 bars-cut.pbm | od -An -tx1 | grep -qv ' 00' && fail "the rest of a black-and-white file is not white" \
  || pass "the rest of a black-and-white file is white"
# A header and no row: nothing to salvage, so nothing is written (a
# 22-byte 65,535 x 65,535 true-colour header once took a minute to become
# a blank 4.3-gigapixel PNG), for both readers.
printf '\000\001\000\013\000\030\000\002\001\165\001\165\377\377\377\377XIMG\000\000' > empty-rgb.img
head -c 18 bars.img > bars-header.img
for input in empty-rgb.img bars-header.img; do
  expect_status 1 "--salvage of $input, no row in it" -- "$GEMIMG" convert --salvage "$input" "$input.png"
  expect_text err.txt "stopped at line 0 of" "$input: says where the read stopped"
  expect_text err.txt "nothing is salvaged" "$input: says nothing is salvaged"
  [ ! -e "$input.png" ] && pass "$input: nothing written" || fail "$input: $input.png written"
done
finish
