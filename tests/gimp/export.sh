#!/usr/bin/env bash
# Exporting from the real GIMP, headless, in one run: pictures made in GIMP
# (a 1-bit indexed one, a 5-colour indexed one, one of standard colours, a
# grey one, an RGB one of many colours and one with transparency) through
# file-gem-img-save with its defaults and with every form and header length
# the dialog offers, each file then read back by gemimg and by FFmpeg (where
# FFmpeg reads the form) against the picture GIMP made.
source "$(dirname "$0")/lib/gimp.bash"
need pamtopnm ppmtoppm ppmchange pamcut

# The pictures, made by drawing rectangles of given colours on white:
#   mono     black and white, converted to 1-bit indexed
#   five     five colours (two of them not standard), indexed, 300 x 150 dpi
#   standard red, blue, black on white, RGB
#   grey     three grey levels, grey
#   many     a plasma of many colours, RGB (width 70: not a multiple of 16)
#   alpha    black on transparent, RGBA
cat > export.scm <<SCHEME
(define work "$WORK/")
SCHEME
cat >> export.scm <<'SCHEME'
(define (path name) (string-append work name))
(define (picture w h type rects)
  (let* ((img (car (gimp-image-new w h (if (= type GRAY-IMAGE) GRAY RGB))))
         (layer (car (gimp-layer-new img w h type "picture" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer img layer 0 0)
    (gimp-context-set-background '(255 255 255))
    (gimp-drawable-fill layer (if (= type RGBA-IMAGE) FILL-TRANSPARENT FILL-BACKGROUND))
    (for-each (lambda (r)
                (gimp-image-select-rectangle img CHANNEL-OP-REPLACE (car r) (cadr r) (caddr r) (cadddr r))
                (gimp-context-set-foreground (car (cddddr r)))
                (gimp-drawable-edit-fill layer FILL-FOREGROUND))
              rects)
    (gimp-selection-none img)
    img))
(define (drawable img) (car (gimp-image-get-active-drawable img)))
(define (reference img name)
  (let ((copy (car (gimp-image-duplicate img))))
    (if (not (= (car (gimp-image-base-type copy)) RGB)) (gimp-image-convert-rgb copy))
    (gimp-image-flatten copy)
    (file-pnm-save RUN-NONINTERACTIVE copy (drawable copy) (path name) name 1)
    (gimp-image-delete copy)))
(define (export img name form header)
  (file-gem-img-save RUN-NONINTERACTIVE img (drawable img) (path name) name form header))

(define five-rects '((0 0 10 40 (0 0 0)) (10 0 12 40 (250 200 40)) (22 0 9 40 (30 60 120)) (31 0 14 20 (200 30 30))))
(define mono (picture 45 30 RGB-IMAGE '((3 3 20 10 (0 0 0)) (30 0 15 30 (0 0 0)))))
(define five (picture 45 40 RGB-IMAGE five-rects))
(define standard (picture 33 17 RGB-IMAGE '((0 0 11 17 (255 0 0)) (11 0 11 10 (0 0 255)) (22 5 5 5 (0 0 0)))))
(define grey (picture 20 9 GRAY-IMAGE '((0 0 7 9 (0 0 0)) (7 0 7 9 (100 100 100)))))
(define many (picture 70 24 RGB-IMAGE '()))
(plug-in-plasma RUN-NONINTERACTIVE many (drawable many) 7 2.0)
(define alpha (picture 24 8 RGBA-IMAGE '((0 0 12 8 (0 0 0)))))

(for-each (lambda (p) (reference (car p) (cadr p)))
          (list (list mono "mono.ppm") (list five "five.ppm") (list standard "standard.ppm")
                (list grey "grey.ppm") (list many "many.ppm") (list alpha "alpha.ppm")))
(gimp-image-convert-indexed mono CONVERT-DITHER-NONE CONVERT-PALETTE-MONO 2 FALSE FALSE "")
(gimp-image-convert-indexed five CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 256 FALSE FALSE "")
(gimp-image-set-resolution five 300 150)

; The defaults, then every form and header length.
(export mono "mono.img" 0 0)
(export five "five.img" 0 0)
(export standard "standard.img" 0 0)
(export grey "grey.img" 0 0)
(export many "many.img" 0 0)
(export alpha "alpha.img" 0 0)
(export five "five-bw8.img" 1 8)
(export five "five-bw9.img" 1 9)
(export five "five-16-8.img" 2 8)
(export five "five-16-9.img" 2 9)
(export five "five-ximg.img" 3 0)
(export five "five-24.img" 4 0)
(export standard "standard-9.img" 0 9)
(export many "many-ximg.img" 3 0)
(export many "many-16.img" 2 0)
(define out (open-output-file (path "types.txt")))
(display (car (gimp-image-base-type mono)) out) (display " " out)
(display (/ (car (gimp-image-get-colormap mono)) 3) out) (display " " out)
(display (/ (car (gimp-image-get-colormap five)) 3) out) (newline out)
(close-output-port out)
SCHEME
run_gimp "$WORK/export.scm" \
  "(file-gem-img-save RUN-NONINTERACTIVE (car (gimp-image-new 4 4 RGB)) -1 \"$WORK/none.img\" \"none.img\" 7 0)"
[ -s types.txt ] || { fail "the export script did not finish"; sed 's/^/  | /' gimp.out | head -30; finish; }
read -r mono_type mono_colours five_colours < types.txt
[ "$mono_type $mono_colours $five_colours" = "2 2 5" ] &&
  pass "GIMP made a 1-bit indexed picture and an indexed one of 5 colours" ||
  fail "GIMP's pictures: type $mono_type with $mono_colours colours, $five_colours colours"

# What each picture should come back as, from GIMP's own rendering: the
# reductions recoloured by netpbm (each colour chosen clear of the rules'
# edges), transparency over white.
ppmchange rgb:fa/c8/28 rgb:ff/ff/ff rgb:1e/3c/78 rgb:00/00/00 rgb:c8/1e/1e rgb:00/00/00 five.ppm > five-bw.ppm
ppmchange rgb:fa/c8/28 rgb:ff/ff/00 rgb:1e/3c/78 rgb:00/00/80 rgb:c8/1e/1e rgb:ff/00/00 five.ppm > five-16.ppm

# name; expected pixels; header words; planes; whether FFmpeg's pixels are
# the picture's (FFmpeg refuses 9-word headers, and its table of the
# standard 16 colours has other dark shades, such as navy, than the
# format's).
cases=(
  "mono.img       mono.ppm      8  1  yes"
  "five.img       five.ppm      59 4  yes"
  "standard.img   standard.ppm  8  4  yes"
  "grey.img       grey.ppm      23 2  yes"
  "many.img       many.ppm      11 24 yes"
  "alpha.img      alpha.ppm     8  1  yes"
  "five-bw8.img   five-bw.ppm   8  1  yes"
  "five-bw9.img   five-bw.ppm   9  1  no"
  "five-16-8.img  five-16.ppm   8  4  no"
  "five-16-9.img  five-16.ppm   9  4  no"
  "five-ximg.img  five.ppm      59 4  yes"
  "five-24.img    five.ppm      11 24 yes"
  "standard-9.img standard.ppm  9  4  no"
  "many-ximg.img  many.ppm      11 24 yes"
)
for c in "${cases[@]}"; do
  read -r img want words planes ffmpeg <<<"$c"
  [ -s "$img" ] || { fail "$img was not written"; continue; }
  info="$("$GEMIMG" info "$img" 2>&1)"
  got_words="$(sed -n 's/^header length: *\([0-9]*\) words.*/\1/p' <<<"$info")"
  got_planes="$(sed -n 's/^planes: *//p' <<<"$info")"
  [ "$got_words $got_planes" = "$words $planes" ] && pass "$img: $words header words, $planes planes" ||
    fail "$img: $got_words header words and $got_planes planes, want $words and $planes"
  "$GEMIMG" convert "$img" "${img%.img}.gemimg.ppm" >/dev/null 2>&1
  same_pixels "${img%.img}.gemimg.ppm" "$want" "$img read back by gemimg"
  if [ "$ffmpeg" = yes ] && have ffmpeg; then
    ffmpeg -v error -y -i "$img" -pix_fmt rgb24 "${img%.img}.ffmpeg.ppm" 2>/dev/null
    same_pixels "${img%.img}.ffmpeg.ppm" "$want" "$img read back by FFmpeg"
  fi
done
# A reduction to the standard colours of a picture of many: 4 planes.
[ "$("$GEMIMG" info many-16.img | sed -n 's/^planes: *//p')" = 4 ] && pass "many colours to the standard 16: 4 planes" ||
  fail "many-16.img: $("$GEMIMG" info many-16.img 2>&1 | head -3)"

# The resolution as the pixel size; what the user is told.
expect_text <("$GEMIMG" info five.img) "85 x 169 micrometres" "300 x 150 dpi written as 85 x 169 micrometres"
expect_text gimp.out "not opaque: GEM IMG has no transparency, so they were flattened over white" \
  "transparency flattened over white, with a message"
expect_text gimp.out "reduced to black and white at half brightness" "a reduction to black and white is told"
expect_text gimp.out "more than 256 colours" "XIMG of more than 256 colours is told it became true colour"
expect_text gimp.out "the form is 7" "a form the procedure does not know is refused"
[ ! -e none.img ] && pass "a refused export writes nothing" || fail "a refused export left none.img"
finish
