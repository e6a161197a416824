#!/usr/bin/env bash
# gemimg check on sound files, files cut short, with trailing bytes, refused.
source "$(dirname "$0")/../lib/common.bash"

cp "$SRC/samples/bars-bw.img" bars.img
cp "$SRC/samples/plaid-16.img" plaid.img
size=$(wc -c < plaid.img)
head -c $((size / 2)) plaid.img > cut.img
{ cat bars.img; printf 'trailing!'; } > trail.img
printf '\0\1\0\11' > short.img

expect_status 0 "sound files" -- "$GEMIMG" check bars.img plaid.img
expect_text out.txt "bars.img: sound (200 x 90, black and white)" "bars.img is sound"
expect_text out.txt "plaid.img: sound (45 x 30, 16 colours)" "plaid.img is sound"
grep -q "follow" out.txt && fail "a sound file said to have trailing bytes" || pass "no trailing bytes in sound files"

expect_status 0 "trailing bytes are not damage" -- "$GEMIMG" check trail.img
expect_text out.txt "9 bytes follow the image data, which ends at byte $(wc -c < bars.img)" "trailing bytes counted"

expect_status 1 "a file cut short" -- "$GEMIMG" check bars.img cut.img
expect_text out.txt "cut.img: damaged: the read stopped at line " "says where the read stopped"
expect_text out.txt " of 30: " "out of the height"
expect_text out.txt "bars.img: sound" "the good file is still checked"

expect_status 1 "a file no reader takes" -- "$GEMIMG" check short.img
expect_text out.txt "short.img: refused: not an IMG file: the file ends inside its 9-word header" "the reason in words"
expect_status 1 "-v also shows the plug-in's report" -- "$GEMIMG" -v check short.img
expect_text err.txt "plug-in: Unknown file format. (module 831, routine 5, site 1, message 7020)" "the plug-in's report with -v"

expect_status 0 "standard input" -- sh -c "\"$GEMIMG\" check - < trail.img"
expect_text out.txt "standard input: sound" "standard input is checked"
finish
