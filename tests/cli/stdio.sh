#!/usr/bin/env bash
# Standard input and output, and info in words and JSON.
source "$(dirname "$0")/lib/common.bash"

cp "$SRC/samples/bars-bw.img" bars.img
"$GEMIMG" convert bars.img bars.pbm
expect_status 0 "IMG from standard input to standard output" -- \
  sh -c "\"$GEMIMG\" convert --to pbm - - < bars.img > piped.pbm"
same_file bars.pbm piped.pbm "the piped conversion gives the same bytes"
expect_status 0 "PBM from standard input to IMG" -- sh -c "\"$GEMIMG\" convert --dpi 300 - again.img < bars.pbm"
same_file bars.img again.img "PBM through standard input gives the same IMG"
# Standard output streams: a failure part way is said, and leaves what came
# before it; a file refused before its first row leaves nothing.
expect_status 1 "a failed conversion to standard output" -- \
  sh -c "head -c 40 bars.img | \"$GEMIMG\" convert --to pbm - - > partial.pbm"
expect_text err.txt "standard input: the read stopped at line " "the failure names the input"
[ "$(head -c 2 partial.pbm)" = P4 ] && pass "the rows before the failure were streamed" || fail "no PBM header streamed"
expect_status 1 "a refused file to standard output" -- \
  sh -c "printf 'not an image at all' | \"$GEMIMG\" convert --to pbm - - > nothing.pbm"
[ ! -s nothing.pbm ] && pass "nothing written to standard output for a refused file" || fail "output for a refused file"

expect_status 0 "info" -- "$GEMIMG" info bars.img
expect_text out.txt "width:          200 pixels" "info gives the width"
expect_text out.txt "data type:      black and white (64)" "info gives the data type in words"
expect_text out.txt "pixel size:     85 x 85 micrometres (298.82 x 298.82 dpi)" "info gives the pixel size"
expect_text out.txt "header length:  9 words (18 bytes)" "info gives the header length"
expect_status 0 "info --json" -- "$GEMIMG" info --json bars.img
expect_text out.txt '"width": 200, "height": 90, "planes": 1, "dataType": 64' "JSON fields"
if have python3; then
  python3 -c 'import json,sys; json.load(open("out.txt"))' && pass "the JSON parses" || fail "bad JSON"
fi
printf 'P4\n1 1\n\0' > notimg.img
expect_status 1 "info on a refused file" -- "$GEMIMG" info notimg.img
[ "$(wc -l < err.txt)" -eq 1 ] && pass "one line for a refused file" || fail "$(wc -l < err.txt) lines"
expect_text err.txt "notimg.img: not an IMG file: the version word is 20532" "the line names the file and the reason"
expect_status 0 "-v prints the numbers" -- "$GEMIMG" -v info bars.img
expect_status 1 "-v on a refused file" -- "$GEMIMG" info -v notimg.img
expect_text err.txt "(module 831, routine 5, site 1, message 7020)" "-v gives the report's numbers"
finish
