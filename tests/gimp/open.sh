#!/usr/bin/env bash
# Opening GEM files in the real GIMP, headless, in one run: every corpus
# file and the Windows plug-in's own grey, true- and high-colour forms, each
# named without its extension so that only the header magic can pick the
# plug-in, come out as the image type and with the pixels of gemimg's decode
# and their pixel size as the resolution; the preview procedure gives a
# small picture of the same pixels; a cut file and a disk image named .img
# fail with the reader's words.
source "$(dirname "$0")/lib/gimp.bash"
need pamtopnm ppmtoppm pnmpsnr pamscale pamcut

# The plug-in's own forms, from a grey ramp and a colour picture.
awk 'BEGIN { print "P2 40 9 255"; for (y = 0; y < 9; y++) for (x = 0; x < 40; x++) print (x * 6 + y) % 256 }' > ramp.pgm
awk 'BEGIN { print "P3 37 11 255"; for (y = 0; y < 11; y++) for (x = 0; x < 37; x++) print (x * 7) % 256, (y * 23) % 256, (x * y) % 256 }' > colour.ppm
"$GEMIMG" convert --type 8bit ramp.pgm own_8bit.img >/dev/null 2>&1 &&
  "$GEMIMG" convert --type rgb colour.ppm own_rgb.img >/dev/null 2>&1 &&
  "$GEMIMG" convert --type hicolor colour.ppm own_hicolor.img >/dev/null 2>&1 ||
  fail "gemimg could not make the plug-in's own forms"

files=()
for f in "$CORPUS"/*.img own_*.img; do [ -f "$f" ] && files+=("$f"); done
[ "${#files[@]}" -gt 3 ] || skip "no corpus in $CORPUS (GEMIMG_CORPUS_DIR)"

# Every picture goes into one tall canvas, each at its own row, and the
# canvas is saved once: a call of a plug-in costs GIMP most of a second, so
# one save for all rather than one a file.
mkdir -p named want
declare -A top width height
y=0 canvas_width=64
for f in "${files[@]}"; do
  name="$(basename "$f" .img)"
  read -r w h < <("$GEMIMG" info "$f" | awk '/^width:/ { w = $2 } /^height:/ { h = $2 } END { print w, h }')
  top[$name]=$y width[$name]=$w height[$name]=$h
  y=$((y + h)); [ "$w" -gt "$canvas_width" ] && canvas_width=$w
done
for name in tiger-thumb small-thumb; do top[$name]=$y; y=$((y + 64)); done
canvas_height=$y
{
  echo "(define out (open-output-file \"$WORK/facts.txt\"))"
  echo "(define canvas (car (gimp-image-new $canvas_width $canvas_height RGB)))"
  cat <<'SCHEME'
(define (say . words)
  (for-each (lambda (w) (display w out) (display " " out)) words)
  (newline out))
(define (place img y)
  (let ((layer (car (gimp-layer-new-from-drawable (car (gimp-image-get-active-drawable img)) canvas))))
    (gimp-image-insert-layer canvas layer 0 0)
    (gimp-layer-set-offsets layer 0 y)))
(define (open-and-place name file y)
  (let* ((img (car (gimp-file-load RUN-NONINTERACTIVE file file)))
         (res (gimp-image-get-resolution img))
         (colours (/ (car (gimp-image-get-colormap img)) 3)))
    (say name (car (gimp-image-base-type img)) colours (car res) (cadr res))
    (place img y)
    (gimp-image-delete img)))
(define (preview name file size y)
  (let* ((r (file-gem-img-load-thumb file size))
         (img (car r)))
    (say name (car (gimp-image-width img)) (car (gimp-image-height img)) (cadr r) (caddr r) (cadddr r))
    (place img y)
    (gimp-image-delete img)))
SCHEME
  for f in "${files[@]}"; do
    name="$(basename "$f" .img)"
    ln -s "$(cd "$(dirname "$f")" && pwd)/$(basename "$f")" "named/$name"
    echo "(open-and-place \"$name\" \"$WORK/named/$name\" ${top[$name]})"
  done
  echo "(preview \"tiger\" \"$CORPUS/thmuch_tiger.img\" 64 ${top[tiger-thumb]})"
  echo "(preview \"small\" \"$CORPUS/hypview_disk.img\" 128 ${top[small-thumb]})"
  cat <<SCHEME
(gimp-context-set-background '(255 255 255))
(file-pnm-save RUN-NONINTERACTIVE canvas (car (gimp-image-flatten canvas)) "$WORK/canvas.ppm" "canvas.ppm" 1)
(close-output-port out)
SCHEME
} > open.scm

# A file cut inside its data, and a FAT disk image named .img.
head -c 3000 "$CORPUS/thmuch_tiger.img" > cut.img
disk=""
if have mkfs.fat; then
  truncate -s 1M disk.img && mkfs.fat disk.img >/dev/null 2>&1 && disk="$WORK/disk.img"
fi
run_gimp "$WORK/open.scm" \
  "(file-gem-img-load RUN-NONINTERACTIVE \"$WORK/cut.img\" \"cut.img\")" \
  ${disk:+"(gimp-file-load RUN-NONINTERACTIVE \"$disk\" \"disk.img\")"}
[ -s facts.txt ] && [ -s canvas.ppm ] || { fail "GIMP wrote no facts or no pictures"; sed 's/^/  | /' gimp.out | head -20; finish; }
# GIMP's pictures, cut out of the canvas.
cut_out() { pamcut -left 0 -top "$2" -width "$3" -height "$4" canvas.ppm > "$1" 2>/dev/null; }

# Each file against gemimg's decode and gemimg's facts.
for f in "${files[@]}"; do
  name="$(basename "$f" .img)"
  "$GEMIMG" convert "$f" "want/$name.ppm" >/dev/null 2>&1 || { fail "$name: gemimg does not decode it"; continue; }
  cut_out "$name.ppm" "${top[$name]}" "${width[$name]}" "${height[$name]}"
  same_pixels "$name.ppm" "want/$name.ppm" "$name: the pixels of gemimg's decode"
  info="$("$GEMIMG" info "$f")"
  palette="$(sed -n 's/^palette: *//p' <<<"$info")"
  case "$palette" in
    none*) want_type=0; want_colours=0 ;;
    *grey*) want_type=1; want_colours=0 ;;
    *) want_type=2; want_colours="$(sed -n 's/.*(\([0-9]*\) colours).*/\1/p' <<<"$palette")" ;;
  esac
  read -r _ type colours xres yres < <(grep "^$name " facts.txt)
  [ "$type $colours" = "$want_type $want_colours" ] && pass "$name: image type $type, $colours colours" ||
    fail "$name: image type $type with $colours colours, want $want_type with $want_colours ($palette)"
  # The resolution: 25,400 / micrometres each way (none given: GIMP's own).
  read -r pw ph < <(sed -n 's/^pixel size: *\([0-9]*\) x \([0-9]*\) micrometres.*/\1 \2/p' <<<"$info")
  if [ "$pw" -gt 0 ] && [ "$ph" -gt 0 ]; then
    if awk -v x="$xres" -v y="$yres" -v pw="$pw" -v ph="$ph" \
      'BEGIN { exit !((x - 25400 / pw) ^ 2 < 1e-6 && (y - 25400 / ph) ^ 2 < 1e-6) }'; then
      pass "$name: $xres x $yres dpi from $pw x $ph micrometres"
    else
      fail "$name: $xres x $yres dpi from $pw x $ph micrometres"
    fi
  fi
done
# The asked-for figure: 85-micrometre pixels are 298.8 dpi.
read -r _ _ _ xres yres < <(grep "^xaaes_hc_exterior " facts.txt)
[ "${xres:0:5} ${yres:0:5}" = "298.8 298.8" ] && pass "85-micrometre pixels: $xres x $yres dpi" ||
  fail "85-micrometre pixels: $xres x $yres dpi, want 298.8"
# Pixels that are not square keep their two sides.
read -r _ _ _ xres yres < <(grep "^thmuch_tiger " facts.txt)
[ "${xres:0:6} ${yres:0:5}" = "150.29 68.27" ] && pass "169 x 372 micrometres: $xres x $yres dpi" ||
  fail "169 x 372 micrometres: $xres x $yres dpi"

# Previews: the fitted size, the file's own size reported, and the pixels
# of the picture (against netpbm's box scaling of gemimg's decode: the two
# differ only where a box edge falls inside a pixel).
check_preview() { # NAME FILE WANT_W WANT_H FULL_W FULL_H
  read -r _ w h fw fh type < <(grep "^$1 " facts.txt)
  [ "$w x $h, $fw x $fh" = "$3 x $4, $5 x $6" ] && pass "preview of $1: $w x $h of $fw x $fh (type $type)" ||
    fail "preview of $1: $w x $h of $fw x $fh, want $3 x $4 of $5 x $6"
  cut_out "$1-thumb.ppm" "${top[$1-thumb]}" "$3" "$4"
  pamscale -width "$3" -height "$4" -filter box "want/$2.ppm" > "want/$1-thumb.ppm" 2>/dev/null
  psnr="$(pnmpsnr -machine "$1-thumb.ppm" "want/$1-thumb.ppm" 2>/dev/null | awk '{ print $1 == "inf" ? 999 : int($1) }')"
  [ "${psnr:-0}" -ge 25 ] && pass "preview of $1 shows its picture (PSNR $psnr dB against netpbm's scaling)" ||
    fail "preview of $1: PSNR ${psnr:-none} against netpbm's scaling"
}
check_preview tiger thmuch_tiger 64 25 384 152
check_preview small hypview_disk 37 34 37 34

# Failures in the reader's words.
# (The reader's words after "complete" say the byte; they may grow.)
if grep -F "cut.img" gimp.out | grep -F "the image stops after 65 of 152 rows: the file ends before the image is complete" |
  grep -q "2991"; then
  pass "a cut file fails with where the read stopped: $(grep -m1 -o "the image stops after.*" gimp.out)"
else
  fail "a cut file: $(grep -m1 "cut.img" gimp.out)"
fi
if [ -n "$disk" ]; then
  grep -q "disk.img" gimp.out && grep -A2 "disk.img" gimp.out | grep -q "GEM IMG" &&
    pass "a disk image named .img is no GEM file: $(grep -m1 -o "as a GEM IMG file: .*" gimp.out)" ||
    fail "the disk image named .img: $(grep -m1 disk.img gimp.out)"
else
  echo "note: no mkfs.fat, no disk image"
fi
finish
