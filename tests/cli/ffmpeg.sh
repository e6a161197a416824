#!/usr/bin/env bash
# FFmpeg opens what gemimg writes by default for black-and-white and
# standard-colour pictures (8 header words), pixel for pixel; it refuses the
# plug-in's 9 words, which --header 9 asks for.
source "$(dirname "$0")/../lib/common.bash"
need ffmpeg

# Every pixel as "R G B", one a line.
pixels() { ffmpeg -nostdin -v error -i "$1" -f rawvideo -pix_fmt rgb24 - | od -An -v -tu1 -w3 | tr -s ' ' | sed 's/^ //'; }
# FFmpeg shows the standard colours with its own table (the half tones at
# 174 and 85, not 128 and 192): a standard colour as FFmpeg shows the same
# palette index.
as_ffmpeg_shows() {
  awk 'BEGIN { n = split("255 255 255|255 0 0|0 255 0|255 255 0|0 0 255|255 0 255|0 255 255|192 192 192|" \
                         "128 128 128|128 0 0|0 128 0|128 128 0|0 0 128|128 0 128|0 128 128|0 0 0", ours, "|")
               split("255 255 255|255 0 0|0 255 0|255 255 0|0 0 255|255 0 255|0 255 255|174 174 174|" \
                     "85 85 85|174 0 0|0 174 0|174 174 0|0 0 174|174 0 174|0 174 174|0 0 0", theirs, "|")
               for (i = 1; i <= n; i++) shown[ours[i]] = theirs[i] }
       { print ($0 in shown) ? shown[$0] : "not a standard colour: " $0 }'
}
# A plain PPM of WIDTH x HEIGHT in the colours given as "R G B" words.
ppm() { # NAME WIDTH HEIGHT COLOUR...
  local name="$1" w="$2" h="$3"; shift 3
  printf '%s\n' "$@" | awk -v w="$w" -v h="$h" '{ c[n++] = $0 }
    END { print "P3"; print w, h; print 255
          for (y = 0; y < h; y++) for (x = 0; x < w; x++) print c[(x * 3 + y * 5 + int(x / 7)) % n] }' > "$name"
}
standard=("255 255 255" "255 0 0" "0 255 0" "255 255 0" "0 0 255" "255 0 255" "0 255 255" "192 192 192"
          "128 128 128" "128 0 0" "0 128 0" "128 128 0" "0 0 128" "128 0 128" "0 128 128" "0 0 0")

random_pbm 61 23 7 > text.pbm                       # 1-bit input, a width that is no multiple of 8
ppm bw.ppm 45 11 "0 0 0" "255 255 255"              # black and white in colour
ppm sixteen.ppm 37 19 "${standard[@]}"              # all 16 standard colours
ppm three.ppm 8 3 "255 255 255" "255 0 0" "0 0 128" # a few of them
awk 'BEGIN { print "P2"; print 40, 9; print 255; for (y = 0; y < 9; y++) for (x = 0; x < 40; x++) print (x * 6 + y) % 256 }' > ramp.pgm
ppm pink.ppm 20 6 "255 192 203" "10 20 30" "200 100 50"

# NAME INPUT OPTIONS: each written with gemimg's defaults (and the options),
# which must give 8 header words and pixels FFmpeg reads as gemimg does.
while read -r name input options; do
  # shellcheck disable=SC2086
  expect_status 0 "$name: written" -- "$GEMIMG" convert $options "$input" "$name.img"
  [ "$(od -An -tu1 -j 3 -N 1 "$name.img" | tr -d ' ')" = 8 ] && pass "$name: 8 header words" ||
    fail "$name: $(od -An -tu1 -j 3 -N 1 "$name.img" | tr -d " ") header words"
  "$GEMIMG" convert "$name.img" "$name-back.ppm" 2>/dev/null
  pixels "$name-back.ppm" | as_ffmpeg_shows > want.txt
  pixels "$name.img" > got.txt
  if [ -s got.txt ] && cmp -s want.txt got.txt; then pass "$name: FFmpeg reads every pixel"
  else fail "$name: FFmpeg reads otherwise ($(wc -l < got.txt) pixels)"; diff want.txt got.txt | head -4; fi
done <<'CASES'
text text.pbm
bw bw.ppm
sixteen sixteen.ppm
three three.ppm
as16 text.pbm --type 16
threshold ramp.pgm --type bw
dithered ramp.pgm --type bw --dither
reduced pink.ppm --reduce
reduced-dithered pink.ppm --reduce --dither
CASES

# The exact pictures are the source's pixels, not only what gemimg reads back.
for pair in text:text.pbm bw:bw.ppm sixteen:sixteen.ppm three:three.ppm; do
  name="${pair%%:*}" input="${pair#*:}"
  cmp -s <(pixels "$input" | as_ffmpeg_shows) <(pixels "$name.img") && pass "$name: FFmpeg shows the source's pixels" ||
    fail "$name: FFmpeg's pixels are not the source's"
done

# --header 9: the plug-in's own bytes, which FFmpeg refuses.
expect_status 0 "--header 9: written" -- "$GEMIMG" convert --header 9 bw.ppm nine.img
[ "$(od -An -tu1 -j 3 -N 1 nine.img | tr -d ' ')" = 9 ] && pass "--header 9: 9 header words" || fail "--header 9: header"
[ -z "$(ffmpeg -nostdin -v error -i nine.img -f rawvideo -pix_fmt rgb24 - 2>/dev/null | head -c 1)" ] &&
  pass "FFmpeg refuses the 9-word file" || fail "FFmpeg now reads 9-word files: docs/variants.md and --help say it refuses them"
finish
