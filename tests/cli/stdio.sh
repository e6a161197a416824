#!/usr/bin/env bash
# Standard input and output, and info in words and JSON.
source "$(dirname "$0")/../lib/common.bash"

cp "$SRC/samples/bars-bw.img" bars.img
"$GEMIMG" convert bars.img bars.pbm
expect_status 0 "IMG from standard input to standard output" -- \
  sh -c "\"$GEMIMG\" convert --to pbm - - < bars.img > piped.pbm"
same_file bars.pbm piped.pbm "the piped conversion gives the same bytes"
expect_status 0 "PBM from standard input to IMG" -- sh -c "\"$GEMIMG\" convert --header 9 --dpi 300 - again.img < bars.pbm"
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

# Standard output without --to: PNM, as netpbm's tools write for a pipe.
"$GEMIMG" convert "$SRC/samples/plaid-16.img" plaid.ppm
expect_status 0 "IMG to a pipe without --to" -- sh -c "\"$GEMIMG\" convert bars.img - > piped-pnm.pbm"
same_file bars.pbm piped-pnm.pbm "black and white goes out as PBM"
expect_status 0 "16 colours to a pipe without --to" -- sh -c "\"$GEMIMG\" convert \"$SRC/samples/plaid-16.img\" - > piped.ppm"
same_file plaid.ppm piped.ppm "16 colours go out as PPM"
expect_status 1 "PBM to standard output without --to" -- sh -c "\"$GEMIMG\" convert bars.pbm - > nothing.img"
expect_text err.txt "standard output: a pnm file converts to IMG only: give --to img to write IMG onto standard output" \
  "towards IMG needs --to img"
expect_status 0 "PBM to standard output with --to img" -- sh -c "\"$GEMIMG\" convert --to img --header 9 --dpi 300 bars.pbm - > piped.img"
same_file bars.img piped.img "--to img writes IMG onto standard output"
# Never binary bytes onto a terminal unless asked for by name.
if ! want_tool "the terminal cases" script; then :
elif ! script -qec true /dev/null >/dev/null 2>&1; then
  skip_part "the terminal cases" "script cannot make a pseudo-terminal here"
else
  expect_status 2 "a terminal on standard output is refused" -- script -qec "\"$GEMIMG\" convert bars.img -" /dev/null
  expect_text out.txt "standard output is a terminal: redirect it, or give --to FORMAT" "the refusal says what to do"
  expect_status 0 "--to writes onto a terminal all the same" -- script -qec "\"$GEMIMG\" convert --to pbm bars.img -" /dev/null
  [ "$(head -c 2 out.txt)" = P4 ] && pass "the image went to the terminal" || fail "no image on the terminal"
fi

expect_status 0 "info" -- "$GEMIMG" info bars.img
expect_text out.txt "width:          200 pixels" "info gives the width"
expect_text out.txt "data type:      black and white (64)" "info gives the data type in words"
expect_text out.txt "pixel size:     85 x 85 micrometres (298.82 x 298.82 dpi)" "info gives the pixel size"
expect_text out.txt "header length:  9 words (18 bytes)" "info gives the header length"
expect_text out.txt "aspect ratio:   1 (square)" "info gives the aspect ratio of square pixels"
expect_status 0 "info of non-square pixels" -- "$GEMIMG" info "$SRC/samples/tiger.img"
expect_text out.txt "aspect ratio:   0.454 (taller than wide; --square gives 384 x 335)" "info gives the aspect ratio and the squared size"
expect_status 0 "info --json" -- "$GEMIMG" info --json bars.img
expect_text out.txt '"width": 200, "height": 90, "planes": 1, "dataType": 64' "JSON fields"
expect_text out.txt '"aspectRatio": 1.0000' "JSON aspect ratio"

# JSON: one object a line, whatever the names hold.
odd=$'odd "name"\\ with\ttab.img'
cp bars.img "$odd"
printf 'P4\n1 1\n\0' > notimg.img
head -c 40 bars.img > cut.img
expect_status 1 "info --json of several files" -- "$GEMIMG" info --json bars.img "$odd" notimg.img
[ "$(wc -l < out.txt)" -eq 3 ] && pass "info: one line a file" || fail "info: $(wc -l < out.txt) lines"
expect_status 1 "check --json" -- "$GEMIMG" check --json bars.img "$odd" cut.img notimg.img
cp out.txt check.json
[ "$(wc -l < check.json)" -eq 4 ] && pass "check: one line a file" || fail "check: $(wc -l < check.json) lines"
expect_status 0 "convert --json, one file" -- "$GEMIMG" convert --json --force bars.img bars.pbm
cp out.txt convert1.json
expect_status 1 "convert --json, a batch" -- "$GEMIMG" convert --json --to pbm -o jout bars.img cut.img
cp out.txt convert.json
expect_text err.txt "converted 1 of 2 files" "the summary stays on standard error"
if want_tool "the JSON lines parsed" python3; then
  python3 - "$odd" <<'PY' && pass "the JSON lines parse to the fields documented" || fail "bad JSON"
import json, sys
odd = sys.argv[1]
lines = [json.loads(l) for l in open("check.json")]
assert [l["status"] for l in lines] == ["sound", "sound", "damaged", "refused"], lines
assert lines[1]["file"] == odd, lines[1]
sound = lines[0]
assert sound["width"] == 200 and sound["height"] == 90 and sound["dataType"] == 64, sound
assert sound["imageEnd"] == sound["fileSize"] and sound["trailingBytes"] == 0, sound
assert lines[2]["linesRead"] < lines[2]["height"] and "reason" in lines[2], lines[2]
assert lines[3]["reason"] == "not an IMG file: the version word is 20532", lines[3]
one = [json.loads(l) for l in open("convert1.json")]
assert len(one) == 1 and one[0]["status"] == "converted" and one[0]["bytesWritten"] > 0, one
batch = [json.loads(l) for l in open("convert.json")]
assert [b["status"] for b in batch] == ["converted", "failed"], batch
assert batch[0]["output"] == "jout/bars.pbm" and batch[0]["notes"] == [], batch[0]
assert batch[1]["input"] == "cut.img" and "cut.img" in batch[1]["error"], batch[1]
PY
fi

# -q: errors only.
printf 'P3\n2 1\n255\n250 10 10  0 0 0\n' > off.ppm
expect_status 0 "-q silences notes" -- "$GEMIMG" convert -q off.ppm off.img
[ ! -s err.txt ] && pass "nothing on standard error" || fail "-q printed: $(head -1 err.txt)"
expect_status 1 "-q in a batch" -- "$GEMIMG" -q convert --to pbm -o qout bars.img cut.img
[ "$(wc -l < err.txt)" -eq 1 ] && expect_text err.txt "cut.img: " "-q keeps the error, drops the summary" \
  || fail "-q printed $(wc -l < err.txt) lines"
expect_status 1 "check -q" -- "$GEMIMG" check -q bars.img cut.img
[ "$(wc -l < out.txt)" -eq 1 ] && expect_text out.txt "cut.img: damaged" "check -q names only what is not sound" \
  || fail "check -q printed $(wc -l < out.txt) lines"
expect_status 1 "info on a refused file" -- "$GEMIMG" info notimg.img
[ "$(wc -l < err.txt)" -eq 1 ] && pass "one line for a refused file" || fail "$(wc -l < err.txt) lines"
expect_text err.txt "notimg.img: not an IMG file: the version word is 20532" "the line names the file and the reason"
expect_status 0 "-v prints the numbers" -- "$GEMIMG" -v info bars.img
expect_status 1 "-v on a refused file" -- "$GEMIMG" info -v notimg.img
expect_text err.txt "(module 831, routine 5, site 1, message 7020)" "-v gives the report's numbers"
finish
