#!/usr/bin/env bash
# Round trips PBM -> IMG -> PBM and PPM (16 colours) -> IMG -> PPM, through
# PNG too where netpbm can read it, and the samples remade from their sources.
source "$(dirname "$0")/../lib/common.bash"
need pamtopnm pngtopnm

for picture in hatch bars; do
  pamtopnm < "$SRC/samples/src/$picture.pbm" > $picture.pbm
  expect_status 0 "$picture.pbm to IMG" -- "$GEMIMG" convert $picture.pbm $picture.img
  expect_status 0 "$picture IMG to PBM" -- "$GEMIMG" convert $picture.img back-$picture.pbm
  same_file $picture.pbm back-$picture.pbm "PBM -> IMG -> PBM keeps $picture"
  expect_status 0 "$picture IMG to PNG" -- "$GEMIMG" convert $picture.img $picture.png
  expect_status 0 "$picture PNG to IMG" -- "$GEMIMG" convert $picture.png png-$picture.img
  expect_status 0 "$picture IMG to PBM" -- "$GEMIMG" convert png-$picture.img png-$picture.pbm
  same_file $picture.pbm png-$picture.pbm "IMG -> PNG -> IMG keeps $picture"
  pngtopnm $picture.png > peer-$picture.pbm 2>/dev/null
  same_file $picture.pbm peer-$picture.pbm "libpng's reader sees $picture in our PNG"
done
for picture in stripes16 plaid16; do
  pamtopnm < "$SRC/samples/src/$picture.ppm" > $picture.ppm
  expect_status 0 "$picture.ppm to IMG" -- "$GEMIMG" convert $picture.ppm $picture.img
  grep -q "not standard" err.txt && fail "standard colours reported as changed" || pass "no colour change reported"
  expect_status 0 "$picture IMG to PPM" -- "$GEMIMG" convert $picture.img back-$picture.ppm
  same_file $picture.ppm back-$picture.ppm "PPM -> IMG -> PPM keeps $picture"
  expect_status 0 "$picture IMG to PNG" -- "$GEMIMG" convert $picture.img $picture.png
  pngtopnm $picture.png > peer-$picture.ppm 2>/dev/null
  same_file $picture.ppm peer-$picture.ppm "the 16-colour PNG shows $picture"
  expect_status 0 "$picture PNG to IMG" -- "$GEMIMG" convert $picture.png png-$picture.img
  expect_status 0 "$picture IMG to PPM" -- "$GEMIMG" convert png-$picture.img png-$picture.ppm
  same_file $picture.ppm png-$picture.ppm "IMG -> PNG -> IMG keeps $picture"
done

# Colours off the standard palette: by default an XIMG file with the
# picture's own colours, said in one line; --type 16 maps them onto the
# standard palette (nearest colour) and says so.
printf 'P3\n2 1\n255\n250 10 10  0 0 0\n' > offpalette.ppm
expect_status 0 "off-palette colours convert" -- "$GEMIMG" convert offpalette.ppm off.img
expect_text err.txt "written as XIMG with 1 plane and its own 2 colours" "the form chosen is said"
"$GEMIMG" convert off.img off.ppm && pamtopnm < offpalette.ppm > want.ppm
same_file want.ppm off.ppm "XIMG keeps the colours"
expect_status 0 "--type 16 of off-palette colours" -- "$GEMIMG" convert --type 16 offpalette.ppm off16.img
expect_text err.txt "1 of 2 colours are not standard GEM colours" "the change of colours is reported"
"$GEMIMG" convert off16.img off16.ppm && printf 'P3\n2 1\n255\n255 0 0  0 0 0\n' | pamtopnm > want16.ppm
same_file want16.ppm off16.ppm "the nearest standard colour is written"
# More than 16 colours: XIMG by default; 16 colours need a choice.
printf 'P2\n20 1\n255\n' > grey.pgm; seq 0 13 250 | tr '\n' ' ' >> grey.pgm
expect_status 0 "20 greys convert" -- "$GEMIMG" convert grey.pgm grey.img
expect_text err.txt "written as XIMG with 8 planes and its own 20 colours" "the 8-plane form is said"
"$GEMIMG" convert grey.img grey.ppm && ppmtoppm < grey.pgm > want-grey.ppm 2>/dev/null
same_file want-grey.ppm grey.ppm "the greys come back from 8 planes"
"$GEMIMG" convert --type ximg24 grey.pgm grey24.img 2>/dev/null && "$GEMIMG" convert grey24.img grey24.ppm
same_file want-grey.ppm grey24.ppm "the greys come back from 24 planes"
expect_status 1 "--type 16 of more than 16 colours needs a choice" -- "$GEMIMG" convert --type 16 grey.pgm grey16.img
expect_text err.txt "more than 16 colours" "the refusal says why"
[ ! -e grey16.img ] && pass "no output for the refusal" || fail "grey16.img written"
expect_status 0 "--reduce" -- "$GEMIMG" convert --reduce grey.pgm greyr.img
expect_status 0 "--type 8bit" -- "$GEMIMG" convert --type 8bit grey.pgm grey8.img
expect_text err.txt "other programs do not read" "the 8-bit layout is said to be our own"

# The samples are what gemimg makes of their sources.
cp -r "$SRC/samples" samples && chmod -R u+w samples
bash samples/make_samples.sh "$GEMIMG" 2>/dev/null
for sample in hatch-bw bars-bw stripes-16 plaid-16; do
  same_file "$SRC/samples/$sample.img" samples/$sample.img "samples/$sample.img is up to date"
done
finish
