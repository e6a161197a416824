#!/usr/bin/env bash
# Inputs that are streams (standard input, FIFOs, devices) and output to
# standard output: one open each, read with a bound, copied to a file only
# when the job must go back, never the whole output staged; and check's
# search of a huge sparse file.
source "$(dirname "$0")/../lib/common.bash"

cp "$SRC/samples/tiger.img" tiger.img
cp "$SRC/samples/plaid-16.img" plaid.img
{ cat tiger.img; printf 'tail'; } > trail.img
head -c 3000 tiger.img > cut.img
mkdir tmp
export TMPDIR="$PWD/tmp" # staged copies go here, and must not stay

# The same verdict for a file, a pipe and a FIFO, from check and from info.
for name in tiger trail cut plaid; do
  "$GEMIMG" check $name.img > want.txt
  "$GEMIMG" info $name.img | grep -v '^file:' > want-info.txt
  sed "s/^$name.img:/standard input:/" want.txt > want-pipe.txt
  expect_status "$(grep -q sound want.txt && echo 0 || echo 1)" "check of $name through a pipe" -- \
    sh -c "cat $name.img | \"$GEMIMG\" check -"
  same_file want-pipe.txt out.txt "check gives $name the same verdict through a pipe"
  rm -f f.img && mkfifo f.img
  (cat $name.img > f.img &)
  "$GEMIMG" check f.img > out.txt 2>err.txt
  sed "s/^$name.img:/f.img:/" want.txt > want-fifo.txt
  same_file want-fifo.txt out.txt "check gives $name the same verdict through a FIFO"
  (cat $name.img > f.img &)
  "$GEMIMG" info f.img 2>err.txt | grep -v '^file:' > out-info.txt
  same_file want-info.txt out-info.txt "info says the same of $name through a FIFO"
done
[ -z "$(ls -A tmp)" ] && pass "no staged copy is left behind" || fail "left in TMPDIR: $(ls -A tmp)"

# A FIFO given as a file name is opened once (a second open would wait for
# a writer that never comes).
"$GEMIMG" convert tiger.img want.pbm
rm -f f.img && mkfifo f.img
(cat tiger.img > f.img &)
expect_status 0 "an IMG FIFO converts" -- "$GEMIMG" convert f.img got.pbm
same_file want.pbm got.pbm "the FIFO gives the file's pixels"
"$GEMIMG" convert want.pbm want.img
rm -f p.pbm && mkfifo p.pbm
(cat want.pbm > p.pbm &)
expect_status 0 "a PBM FIFO converts" -- "$GEMIMG" convert --dpi 150 p.pbm got.img
"$GEMIMG" convert --dpi 150 want.pbm want150.img
same_file want150.img got.img "the PBM FIFO gives the same IMG"

# Bounded: a stream is copied to at most GEMIMG_STAGE_LIMIT bytes, and not at
# all when the probe refuses its first bytes.
expect_status 1 "a stream longer than the bound" -- \
  sh -c "{ cat tiger.img; cat trail.img; } | GEMIMG_STAGE_LIMIT=10000 \"$GEMIMG\" check -"
expect_text out.txt "standard input: refused: longer than the 10000 bytes gemimg copies of standard input (GEMIMG_STAGE_LIMIT): give it as a file" \
  "the bound is said"
# The bound is inclusive: a stream of exactly that many bytes is staged,
# one byte more is refused.
size=$(stat -c %s tiger.img)
expect_status 0 "a stream of exactly GEMIMG_STAGE_LIMIT bytes" -- \
  sh -c "cat tiger.img | GEMIMG_STAGE_LIMIT=$size \"$GEMIMG\" check -"
expect_text out.txt "standard input: sound" "a stream at the bound is staged whole"
expect_status 1 "a stream one byte longer than GEMIMG_STAGE_LIMIT" -- \
  sh -c "cat tiger.img | GEMIMG_STAGE_LIMIT=$((size - 1)) \"$GEMIMG\" check -"
expect_text out.txt "longer than the $((size - 1)) bytes" "one byte past the bound is refused"
expect_status 1 "an endless stream of an image" -- \
  sh -c "{ cat tiger.img; cat /dev/zero; } | GEMIMG_STAGE_LIMIT=1000000 \"$GEMIMG\" info -"
expect_text err.txt "longer than the 1000000 bytes" "an endless stream stops at the bound"
expect_status 1 "an endless stream the probe refuses" -- sh -c "\"$GEMIMG\" check - < /dev/zero"
expect_text out.txt "standard input: refused: not an IMG file: the header length is 0 words" "refused from its first bytes"
expect_status 1 "a device given by name" -- "$GEMIMG" info /dev/zero
expect_text err.txt "/dev/zero: not an IMG file: the header length is 0 words" "a device is read like standard input"
# The first failed write of the copy ends it.
expect_status 1 "the copy cannot be written" -- \
  bash -c "trap '' XFSZ; ulimit -f 4; cat tiger.img | \"$GEMIMG\" check -"
expect_text out.txt "standard input: refused: cannot copy standard input to a file in $TMPDIR: File too large" \
  "the failed write of the copy is said"
[ -z "$(ls -A tmp)" ] && pass "still nothing left in TMPDIR" || fail "left in TMPDIR: $(ls -A tmp)"

# Copied only when the job must go back: a PBM streams straight through
# (8 MB in, with room for 1 MB of files).
{ printf 'P4\n8000 8000\n'; head -c 8000000 /dev/zero; } > white.pbm
expect_status 0 "an 8 MB PBM through a pipe, without a copy" -- \
  bash -c "trap '' XFSZ; ulimit -f 1024; \"$GEMIMG\" convert - white.img < <(cat white.pbm)"
expect_status 0 "the IMG reads" -- "$GEMIMG" check white.img
expect_text out.txt "white.img: sound (8000 x 8000, black and white)" "the streamed PBM made the image"

# Standard output streams: a 192 MB PPM through a pipe, with room for 1 MB
# of files.
expect_status 0 "a 192 MB PPM to a pipe, nothing staged" -- \
  bash -c "trap '' XFSZ; ulimit -f 1024; \"$GEMIMG\" convert --to ppm white.img - | wc -c"
expect_text out.txt "192000017" "every byte of the PPM came through"

# check of a sparse 4 GB file with a small image at its start: reads what it
# needs (the search copies a few KB, with room for 1 MB of files).
cp tiger.img sparse.img
if truncate -s 4G sparse.img 2>/dev/null; then
  expect_status 0 "check of a sparse 4 GB file" -- \
    bash -c "trap '' XFSZ; ulimit -f 1024; \"$GEMIMG\" check sparse.img"
  expect_text out.txt "sparse.img: sound (384 x 152, black and white); 4294960625 bytes follow the image data, which ends at byte 6671" \
    "the trailing bytes of the sparse file"
fi
rm -f sparse.img
finish
