#!/usr/bin/env bash
# Batch names: one input to one output. A link in a tree is named after
# itself and its output stays inside -o; inputs that would share an output
# fail before anything is written; a backslash is part of a name.
source "$(dirname "$0")/../lib/common.bash"

mkdir -p victim src/sub
cp "$SRC/samples/hatch-bw.img" victim/precious.img
echo "precious" > victim/precious.png
cp "$SRC/samples/bars-bw.img" src/sub/real.img
ln -s ../../victim/precious.img src/sub/link.img
ln -s ../victim src/dirlink # a link to a folder is not followed
expect_status 0 "a tree with a link converts" -- "$GEMIMG" convert --to png -r --force -o out src
[ "$(cat victim/precious.png)" = precious ] && pass "nothing is written where the link points" || fail "victim/precious.png overwritten"
[ -s out/sub/link.png ] && pass "the link's output is named after the link, inside -o" || fail "out/sub/link.png missing"
[ -s out/sub/real.png ] && pass "the real file converts too" || fail "out/sub/real.png missing"
[ ! -e out/dirlink ] && pass "a link to a folder is not followed" || fail "out/dirlink made"
expect_text err.txt "converted 2 of 2 files" "the summary counts both"
# Beside the inputs, the link's output is beside the link.
expect_status 0 "a tree with a link, beside its files" -- "$GEMIMG" convert --to pbm -r src
[ -s src/sub/link.pbm ] && [ ! -e victim/precious.pbm ] && pass "beside the link, not its target" || fail "the output followed the link"

# Inputs that would share an output.
cp "$SRC/samples/src/hatch.pbm" a.pbm
cp "$SRC/samples/src/plaid16.ppm" a.ppm
cp "$SRC/samples/src/bars.pbm" b.pbm
expect_status 1 "two inputs to one output" -- "$GEMIMG" convert --to img a.pbm a.ppm b.pbm
[ ! -e a.img ] && pass "neither of the two is written" || fail "a.img written"
[ -s b.img ] && pass "the other input still converts" || fail "b.img missing"
expect_text err.txt "a.pbm: its output a.img is also the output of a.ppm; none of them is converted" "the clash is named"
expect_text err.txt "converted 1 of 3 files" "the summary does not count them as converted"
expect_text err.txt "2 failed" "both are failures"
expect_text err.txt "  a.ppm" "the summary names the second"
mkdir -p x y
cp "$SRC/samples/bars-bw.img" x/s.img
cp "$SRC/samples/hatch-bw.img" y/s.img
expect_status 1 "two inputs into one folder" -- "$GEMIMG" convert --to pbm -o same x/s.img y/s.img
[ ! -e same/s.pbm ] && pass "no output for either" || fail "same/s.pbm written"
expect_text err.txt "x/s.img: its output same/s.pbm is also the output of y/s.img" "the clash in a folder is named"
expect_status 1 "one input named twice" -- "$GEMIMG" convert --to pbm -o twice x/s.img ./x/s.img
expect_text err.txt "is also the output of ./x/s.img" "two spellings of one output clash"

# A backslash is an ordinary character of a name here.
cp "$SRC/samples/bars-bw.img" 'a\b.img'
expect_status 0 "a name with a backslash" -- "$GEMIMG" convert --to png 'a\b.img'
[ -s 'a\b.png' ] && [ ! -d a ] && pass "a\\b.png beside it, no folder a" || fail "the backslash split the name"
expect_status 0 "a name with a backslash, IN OUT" -- "$GEMIMG" convert 'a\b.img' 'c\d.pbm'
[ -s 'c\d.pbm' ] && pass "c\\d.pbm written as named" || fail "c\\d.pbm missing"
finish
