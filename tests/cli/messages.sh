#!/usr/bin/env bash
# Messages that say what happened, and values that do not fit the format
# brought into it with a word: a directory as output, PAM, an empty file,
# standard output by its name, names that are not UTF-8 in JSON, a comment
# after a PGM's maxval, PNG pixel sizes an IMG header cannot hold.
source "$(dirname "$0")/../lib/common.bash"

cp "$SRC/samples/tiger.img" tiger.img
cp "$SRC/samples/plaid-16.img" plaid.img

mkdir out.pbm
for force in "" --force; do
  expect_status 1 "an output that is a directory ${force:-without --force}" -- "$GEMIMG" convert $force tiger.img out.pbm
  expect_text err.txt "out.pbm: is a directory" "it is called a directory ${force:-without --force}"
done
mkfifo pipe.pbm
ln -s /dev/null null.pbm
for out in pipe.pbm null.pbm; do
  expect_status 1 "an output that is not a regular file ($out)" -- "$GEMIMG" convert --force tiger.img $out
  expect_text err.txt "$out: is not a regular file" "it is not replaced ($out)"
done
[ -p pipe.pbm ] && [ -c /dev/null ] && pass "the FIFO and /dev/null stay as they were" || fail "a special file was replaced"

printf 'P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\1' > picture.pam
expect_status 1 "a PAM file" -- "$GEMIMG" convert picture.pam picture.img
expect_text err.txt "picture.pam: PAM is not supported; use pamtopnm" "PAM is named, with the way out"

: > empty.png
expect_status 1 "an empty file to convert" -- "$GEMIMG" convert empty.png empty.img
expect_text err.txt "empty.png: empty file" "convert says empty file"
expect_status 1 "an empty file to check" -- "$GEMIMG" check empty.png
expect_text out.txt "empty.png: refused: empty file" "check says empty file"
expect_status 1 "an empty standard input" -- sh -c "\"$GEMIMG\" info - < /dev/null"
expect_text err.txt "standard input: empty file" "info says empty file"

expect_status 1 "a colour image to PBM on standard output" -- "$GEMIMG" convert --to pbm plaid.img -
expect_text err.txt "standard output: a colour image cannot be written as PBM" "standard output is named as such"
expect_status 0 "-v names standard input and output" -- sh -c "\"$GEMIMG\" -v convert --to pbm - - < tiger.img > /dev/null"
expect_text err.txt "standard input -> standard output" "-v names them too"

# JSON keeps valid with names that are not UTF-8: each such byte as \udcXX.
name=$'caf\xc3\xa9-\xff\xfe.img'
cp tiger.img "$name"
expect_status 0 "info --json of a name that is not UTF-8" -- "$GEMIMG" info --json "$name"
expect_text out.txt '"file": "café-\udcff\udcfe.img"' "valid UTF-8 kept, stray bytes escaped"
if want_tool "the JSON of a name that is not UTF-8, parsed" python3; then
  python3 -c '
import json, sys
name = json.load(open("out.txt"))["file"]
sys.exit(0 if name.encode("utf-8", "surrogateescape") == sys.argv[1].encode("utf-8", "surrogateescape") else 1)
' "$name" && pass "the JSON parses and gives the name's bytes back" || fail "bad JSON for the name"
fi

# A comment right after the maxval ends the header, as netpbm reads it.
printf 'P5\n4 1\n255# made by hand\n\0\200\377\0' > comment.pgm
expect_status 0 "a PGM with a comment after the maxval" -- "$GEMIMG" convert --reduce comment.pgm comment.img
"$GEMIMG" convert comment.img comment.ppm
printf 'P6\n4 1\n255\n\0\0\0\200\200\200\377\377\377\0\0\0' > want.ppm
same_file want.ppm comment.ppm "its samples are the bytes after the comment's line"
if want_tool "netpbm's reading of a PGM comment" pamtopnm; then
  pamtopnm -plain < comment.pgm | tail -1 | tr -s ' ' | sed 's/ $//' > netpbm.txt
  [ "$(cat netpbm.txt)" = "0 128 255 0" ] && pass "netpbm reads the same samples" || fail "netpbm reads $(cat netpbm.txt)"
fi

# PNG pixel sizes that round to 0 micrometres or beyond 65,535 are brought
# into the range of --dpi, and gemimg says so.
png_of() { # PIXELS-A-METRE-AND-CRC as escaped bytes: a 1 x 1 1-bit PNG with that pHYs
  printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x01\x00\x00\x00\x00\x37\x6e\xf9\x24\x00\x00\x00\x09pHYs'
  printf "$1"
  printf '\x00\x00\x00\x0aIDAT\x78\x9c\x63\x68\x00\x00\x00\x82\x00\x81\x77\xcd\x72\xb6\x00\x00\x00\x00IEND\xae\x42\x60\x82'
}
while IFS='|' read -r what bytes dpi micrometres; do
  png_of "$bytes" > phys.png
  expect_status 0 "a PNG of $what" -- "$GEMIMG" convert --force phys.png phys.img
  expect_text err.txt "phys.png: its pixel size of" "$what: the change is said"
  expect_text err.txt "written as $dpi dpi, as --dpi would be" "$what: written as $dpi dpi"
  expect_status 0 "the IMG of $what reads" -- "$GEMIMG" info phys.img
  expect_text out.txt "pixel size:     $micrometres x $micrometres micrometres" "$what: $micrometres micrometres"
done <<'CASES'
3,000,000 pixels a metre|\x00\x2d\xc6\xc0\x00\x2d\xc6\xc0\x01\x3a\xb3\x9f\x79|25400|1
2^31 - 1 pixels a metre|\x7f\xff\xff\xff\x7f\xff\xff\xff\x01\x1d\xfd\x45\xca|25400|1
1 pixel a metre|\x00\x00\x00\x01\x00\x00\x00\x01\x01\x38\x22\xf4\x40|1|25400
CASES

# The other way, an IMG's pixel size goes into pHYs as pixels a metre,
# rounded to the nearest: 85 micrometres is 11,764.7 a metre, written
# 11,765; 169 x 372 is 5,917.2 x 2,688.2.
while IFS='|' read -r sample want; do
  "$GEMIMG" convert "$SRC/samples/$sample" phys-out.png 2>/dev/null
  at=$(grep -obUaF pHYs phys-out.png | head -1 | cut -d: -f1)
  got=$([ -n "$at" ] && od -An -tu1 -j $((at + 4)) -N 9 phys-out.png | tr -s ' ' | sed 's/^ //; s/ $//')
  [ "$got" = "$want" ] && pass "$sample: pHYs $want" || fail "$sample: pHYs '$got', expected '$want'"
  rm -f phys-out.png
done <<'CASES'
bars-bw.img|0 0 45 245 0 0 45 245 1
tiger.img|0 0 23 29 0 0 10 128 1
CASES
finish
