#!/usr/bin/env bash
# Batch conversion: a damaged and an unreadable file among good ones, refusal
# to overwrite, no output left behind on failure, folders with -r.
source "$(dirname "$0")/../lib/common.bash"

mkdir -p in/sub
for name in hatch-bw bars-bw stripes-16 plaid-16; do cp "$SRC/samples/$name.img" in/; done
cp "$SRC/samples/plaid-16.img" in/sub/deep.img
head -c 200 in/hatch-bw.img > in/cut.img          # the data ends early
printf 'not an image at all, really' > in/junk.img # the probe refuses it
cp in/hatch-bw.img in/locked.img && chmod 000 in/locked.img
# (root reads any file: the unreadable case is then a missing one)
[ -r in/locked.img ] && { rm -f in/locked.img; locked=in/missing.img; } || locked=in/locked.img

expect_status 1 "a batch with bad files fails" -- \
  "$GEMIMG" convert --to pbm -o out in/hatch-bw.img in/bars-bw.img in/cut.img in/junk.img "$locked"
for good in hatch-bw bars-bw; do
  [ -s "out/$good.pbm" ] && pass "$good converted despite the bad files" || fail "$good.pbm missing"
done
for bad in cut junk; do
  [ ! -e "out/$bad.pbm" ] && pass "no output for $bad" || fail "out/$bad.pbm left behind"
done
expect_text err.txt "converted 2 of 5 files" "the summary counts the files"
expect_text err.txt "3 failed" "the summary counts the failures"
for bad in in/cut.img in/junk.img "$locked"; do expect_text err.txt "  $bad" "the summary names $bad"; done
expect_text err.txt "in/junk.img: not an IMG file: the version word is " "the refusal in words reaches the user"
ls -a out | grep -q gemimg- && fail "temporary files left in out/" || pass "no temporary files left"

# An existing output is kept without --force.
echo "keep me" > out/keep.pbm
cp in/hatch-bw.img in/keep.img
expect_status 1 "an existing output is refused" -- "$GEMIMG" convert --to pbm -o out in/keep.img
expect_text err.txt "exists (use --force" "the refusal says why"
[ "$(cat out/keep.pbm)" = "keep me" ] && pass "the existing file is untouched" || fail "keep.pbm was overwritten"
expect_status 1 "single convert refuses too" -- "$GEMIMG" convert in/keep.img out/keep.pbm
[ "$(cat out/keep.pbm)" = "keep me" ] && pass "still untouched" || fail "keep.pbm was overwritten"
expect_status 0 "--force overwrites" -- "$GEMIMG" convert --force in/keep.img out/keep.pbm
[ "$(head -c 2 out/keep.pbm)" = "P4" ] && pass "the file was replaced" || fail "keep.pbm not replaced"

# A failed single conversion leaves an existing output as it was.
echo "old" > out/old.pbm
expect_status 1 "a damaged input fails" -- "$GEMIMG" convert --force in/cut.img out/old.pbm
[ "$(cat out/old.pbm)" = "old" ] && pass "a failed write does not clobber" || fail "old.pbm changed"
expect_text err.txt "in/cut.img:" "the error names the input"

# Folders, recursively, keeping their layout; in parallel and one at a time.
rm -f in/cut.img in/junk.img in/keep.img in/locked.img
for jobs in 1 3; do
  rm -rf tree
  expect_status 0 "-r -o converts a folder (-j $jobs)" -- "$GEMIMG" convert --to pnm -r -o tree -j "$jobs" in
  [ -s tree/sub/deep.pnm ] && pass "the layout is kept (-j $jobs)" || fail "tree/sub/deep.pnm missing"
  [ "$(find tree -type f | wc -l)" -eq 5 ] && pass "every file converted (-j $jobs)" || fail "$(find tree -type f | wc -l) files"
  [ "$(head -c 2 tree/hatch-bw.pnm)" = P4 ] && [ "$(head -c 2 tree/plaid-16.pnm)" = P6 ] \
    && pass ".pnm is PBM for 1 plane and PPM for 4 (-j $jobs)" || fail "wrong netpbm kinds"
  if [ "$jobs" = 1 ]; then cp -r tree tree1; fi
done
diff -r tree1 tree >/dev/null && pass "parallel and sequential give the same files" || fail "parallel output differs"
# A folder that cannot be made (a file stands where it would go, which holds
# for root too) fails only the files bound there: the others convert, the
# summary and the --json lines come all the same.
rm -rf blocked && mkdir blocked && echo "a file" > blocked/sub
expect_status 1 "-r -o with one folder that cannot be made" -- "$GEMIMG" convert --json --to pnm -r -o blocked in
[ "$(find blocked -name '*.pnm' | wc -l)" -eq 4 ] && pass "the files of the other folder convert" ||
  fail "$(find blocked -name '*.pnm' | wc -l) files converted, not 4"
expect_text err.txt "converted 4 of 5 files" "the summary comes"
expect_text err.txt "in/sub/deep.img: cannot create the folder blocked/sub" "the file bound there fails with the reason"
[ "$(wc -l < out.txt)" -eq 5 ] && pass "one JSON line a file" || fail "$(wc -l < out.txt) JSON lines"
expect_text out.txt "\"input\": \"in/sub/deep.img\", \"output\": \"blocked/sub/deep.pnm\", \"status\": \"failed\"" "its JSON line says failed"
[ "$(cat blocked/sub)" = "a file" ] && pass "the file in the way is untouched" || fail "blocked/sub changed"

# Without a terminal there is no progress line.
grep -q $'\r' err.txt && fail "a progress line in a pipe" || pass "no progress line in a pipe"

# Back to IMG from the folder, beside the inputs (--header 9: the plug-in's
# own bytes, as the samples are).
expect_status 0 "--to img beside the inputs" -- "$GEMIMG" convert --to img --header 9 --dpi 100 -r tree
[ -s tree/sub/deep.img ] && pass "deep.img made beside deep.pnm" || fail "tree/sub/deep.img missing"
same_file tree/sub/deep.img in/sub/deep.img "PNM back to IMG gives the same bytes"
# An input that is not there fails unread, and -o makes no folder for it;
# nor for inputs that all fail (a folder that was there before stays).
expect_status 1 "a missing input fails" -- "$GEMIMG" convert --to png -o nothing/deep missing.img
[ ! -e nothing ] && pass "-o makes no folder when nothing converts" || fail "-o made a folder for nothing"
head -c 40 "$SRC/samples/tiger.img" > short.img
mkdir -p there
expect_status 1 "a damaged input fails" -- "$GEMIMG" convert --to png -o there/new/deep short.img
[ -d there ] && [ ! -e there/new ] && pass "no folder left for outputs that all failed" ||
  fail "folders left: $(find there)"
expect_status 1 "one of two inputs fails" -- "$GEMIMG" convert --to png -o some/deep short.img "$SRC/samples/tiger.img"
[ -f some/deep/tiger.png ] && pass "the folder of a converted file stays" || fail "some/deep/tiger.png missing"
finish
