#!/usr/bin/env bash
# gemimg.exe under Wine against the native gemimg on every IMG variant: the
# 33 real files of the corpus converted (through the plug-in or gemimg's
# own reader), described by info and check; colour pictures written as XIMG
# and in every other form; a salvaged read. Every output and message byte
# for byte the same in both builds.
source "$(dirname "$0")/lib/wine.bash"
need_native
[ -d "$CORPUS" ] || skip "no corpus at $CORPUS"

mkdir -p in pic native windows
cp "$CORPUS"/*.img in/
mkdir -p cut && head -c 3000 in/ztools_donna.img > cut/donna.img
# Colour pictures: 2 colours (not black and white), 4, 16 off the standard
# palette, 200 and several thousand.
picture() { # NAME WIDTH HEIGHT COLOURS
  awk -v w="$2" -v h="$3" -v n="$4" 'BEGIN { print "P3"; print w, h; print 255
    for (y = 0; y < h; y++) for (x = 0; x < w; x++) { k = (x * 7 + y * 13) % n
      print (k * 37) % 256, (int(k / 256) * 29 + 3) % 256, (k * 11) % 256 } }' > "pic/$1.ppm"
}
picture two 19 7 2; picture four 33 9 4; picture sixteen 40 12 16; picture many 64 20 200
picture thousands 300 200 5000

names=(); for f in in/*.img; do names+=("../$f"); done
for side in native windows; do
  run $side convert --to ppm -o ppm "${names[@]}" 2> $side/ppm.txt; echo "exit $?" >> $side/ppm.txt
  run $side convert --to pnm -o pnm "${names[@]}" 2> $side/pnm.txt; echo "exit $?" >> $side/pnm.txt
  sed -i 's/ in [0-9.]* s$//' $side/ppm.txt $side/pnm.txt # the time taken differs
  run $side info "${names[@]}" > $side/info.txt 2>&1
  run $side info --json "${names[@]}" > $side/info.json 2>&1
  run $side check "${names[@]}" > $side/check.txt 2>&1
  for p in two four sixteen many thousands; do
    run $side convert "../pic/$p.ppm" "$p.img" 2>> $side/forms.txt
    run $side convert "$p.img" "back-$p.ppm" 2>> $side/forms.txt
  done
  for type in bw 16 ximg ximg1 ximg2 ximg4 ximg8 ximg24 8bit rgb hicolor; do
    run $side convert --type $type "../pic/four.ppm" "t-$type.img" 2>> $side/forms.txt
    echo "exit $?" >> $side/forms.txt
  done
  run $side convert --reduce "../pic/sixteen.ppm" "reduced.img" 2>> $side/forms.txt
  run $side convert --header 8 "../pic/two.ppm" "h8-two.img" 2>> $side/forms.txt
  run $side convert --header 8 --type 16 "../pic/sixteen.ppm" "h8-sixteen.img" 2>> $side/forms.txt
  run $side convert --header 9 "../pic/two.ppm" "h9-two.img" 2>> $side/forms.txt
  run $side convert --header 9 --type 16 "../pic/sixteen.ppm" "h9-sixteen.img" 2>> $side/forms.txt
  run $side convert --type bw --dither "../pic/sixteen.ppm" "dithered.img" 2>> $side/forms.txt
  run $side convert --salvage ../cut/donna.img salvaged.ppm 2> $side/salvage.txt; echo "exit $?" >> $side/salvage.txt
  run $side convert ../cut/donna.img unsalvaged.ppm 2>> $side/salvage.txt; echo "exit $?" >> $side/salvage.txt
done

count=$(find native/ppm native/pnm -type f | wc -l)
[ "$count" -eq 66 ] || fail "$count of 66 corpus outputs natively"
grep -q "converted 33 of 33 files" native/ppm.txt || fail "the corpus did not convert whole: $(tail -3 native/ppm.txt)"
grep -q "exit 1" native/salvage.txt && [ -s native/salvaged.ppm ] && [ ! -e native/unsalvaged.ppm ] \
  || fail "salvage: $(cat native/salvage.txt)"
if diff -r native windows > diff.txt; then
  echo "ok: $(find native -type f | wc -l) outputs and reports byte-identical between gemimg and gemimg.exe"
else
  fail "outputs differ:"; head -20 diff.txt
fi
for p in two four sixteen many thousands; do
  cmp -s <(pamtopnm < pic/$p.ppm 2>/dev/null) windows/back-$p.ppm && echo "ok: $p comes back from gemimg.exe's XIMG" \
    || fail "$p: gemimg.exe's XIMG does not read back to the picture"
done
mkdir -p "${ARTIFACTS:-$WORK}/gemimg_variants" && cp -r windows "${ARTIFACTS:-$WORK}/gemimg_variants/" 2>/dev/null
finish
