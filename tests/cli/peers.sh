#!/usr/bin/env bash
# Agreement with netpbm on black-and-white files: pbmtogem's files read by
# gemimg give gemtopnm's pictures, and gemimg's files read by gemtopnm give
# the pictures they came from. Widths up to 1,016 (pbmtogem writes blank
# lines wider than that wrongly).
source "$(dirname "$0")/../lib/common.bash"
need pbmtogem gemtopnm pamtopnm

for width in 1 7 8 9 15 16 17 31 100 333 640 1015 1016; do
  random_pbm "$width" 23 "$width" | pamtopnm > p$width.pbm
  pbmtogem p$width.pbm > peer$width.img 2>/dev/null
  gemtopnm peer$width.img > want$width.pbm 2>/dev/null
  "$GEMIMG" convert peer$width.img got$width.pbm 2>err.txt || fail "width $width: $(cat err.txt)"
  same_file want$width.pbm got$width.pbm "pbmtogem's file of width $width reads as gemtopnm reads it"
  "$GEMIMG" convert p$width.pbm ours$width.img 2>err.txt || fail "width $width: $(cat err.txt)"
  gemtopnm ours$width.img > theirs$width.pbm 2>/dev/null
  same_file p$width.pbm theirs$width.pbm "gemtopnm reads our file of width $width"
done
# The real files of the corpus that both read.
corpus="$SRC/../shared/corpus/real"
if [ -d "$corpus" ]; then
  for name in ztools_Fifth ztools_fc1 ztools_ls thmuch_tiger magicmac_fsel_inp; do
    [ -f "$corpus/$name.img" ] || continue
    gemtopnm "$corpus/$name.img" > want.pbm 2>/dev/null
    "$GEMIMG" convert "$corpus/$name.img" got.pbm --force 2>/dev/null
    same_file want.pbm got.pbm "$name reads as gemtopnm reads it"
  done
fi
finish
