#!/usr/bin/env bash
# gemimg about and gemimg props: the boxes as the native build draws them,
# the result, and the refusals.
source "$(dirname "$0")/../lib/common.bash"

expect_status 0 "about shows the format box" -- "$GEMIMG" about
expect_text out.txt "| IMG Format Info" "about: the caption"
expect_text out.txt "compressed and can save Black & White" "about: && shows as one ampersand"
expect_text out.txt "background: light grey" "about: the box paints its own grey"
expect_text out.txt "result: 1 (closed)" "about: the result"

mkdir -p "deep/folder/for/the/sample"
cp "$SRC/samples/plaid-16.img" "deep/folder/for/the/sample/PLAID-16.IMG"
expect_status 0 "props shows the properties box" -- \
  "$GEMIMG" props "deep/folder/for/the/sample/PLAID-16.IMG" --next
expect_text out.txt "Indexed 16-Color (4-bit)" "props: the data type"
expect_text out.txt "z:\\...\\" "props: the path lower-cased and shortened"
expect_text out.txt "sample\\plaid-16.img" "props: the file name kept"
expect_text out.txt "$(wc -c < "$SRC/samples/plaid-16.img" | awk '{ n = $1; s = ""; while (n >= 1000) { s = sprintf(",%03d", n % 1000) s; n = int(n / 1000) } print n s }') Bytes" \
  "props: the file size, grouped"
expect_text out.txt "(Prev)" "props: Prev disabled"
expect_text out.txt "disabled: Prev (201)" "props: listed as disabled"
expect_text out.txt "result: 1 (closed)" "props: OK pressed"

expect_status 0 "props without neighbours" -- "$GEMIMG" props "$SRC/samples/hatch-bw.img"
expect_text out.txt "hidden: Prev (201), Next (202)" "props: Prev and Next hidden"
expect_text out.txt "Black & White (1-bit)" "props: black and white"

printf 'not an image' > junk.img
expect_status 1 "props refuses what the probe refuses" -- "$GEMIMG" props junk.img
expect_text err.txt "Unknown file format." "props: the plug-in's reason"
expect_status 1 "props of a missing file" -- "$GEMIMG" props missing.img
expect_status 2 "props needs a file" -- "$GEMIMG" props
expect_status 2 "props takes one file" -- "$GEMIMG" props a.img b.img
expect_status 2 "about takes no argument" -- "$GEMIMG" about extra

finish
