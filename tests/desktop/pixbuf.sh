#!/usr/bin/env bash
# The gdk-pixbuf loader with the real tools, through a loaders cache and a
# MIME database of this test's own: gdk-pixbuf-query-loaders registers it,
# and a C client of gdk-pixbuf (tests/pixbuf/pixbuf_client.c), which knows
# nothing of GEM files, opens every sample and real file without its name,
# with gdk_pixbuf_new_from_file and with a GdkPixbufLoader fed in pieces:
# each gives its picture with square pixels (gemimg convert --square's
# pixels, where gemimg reads the file) and its stored size in the options,
# asked for its stored size the host reader's pixels, and each damaged or
# unsupported file a GError of its kind, never a crash. A small file with a
# huge picture is made at a size asked for in memory of that size, and
# refused whole with its sentence.
source "$(dirname "$0")/lib/desktop.bash"
need update-mime-database gio pkg-config xxd
loader="$(built_loader)"
[ -n "$loader" ] || skip "the build has no gdk-pixbuf loader (libpixbufloader-gem.so)"
client="$(find "$BUILD" -name pixbuf_client -type f -print -quit)"
reference="$(find "$BUILD" -name host_reader_ppm -type f -print -quit)"
[ -n "$client" ] && [ -n "$reference" ] || skip "the build has no pixbuf_client and host_reader_ppm"
query="$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)"
moduledir="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"
[ -x "$query" ] || skip "no gdk-pixbuf-query-loaders"
[ -f /usr/share/mime/packages/freedesktop.org.xml ] || skip "no shared-mime-info definitions in /usr/share/mime"

# Ours alone, as the loaders cache will hold it.
if "$query" "$loader" > ours.cache 2>query.err && [ ! -s query.err ]; then
  pass "gdk-pixbuf-query-loaders reads the loader quietly"
else
  fail "gdk-pixbuf-query-loaders on the loader"; sed 's/^/  | /' query.err
fi
expect_text ours.cache '"gem" 4 ' "the format gem, thread-safe"
expect_text ours.cache '"image/x-gem" ""' "its MIME type"
expect_text ours.cache '"img" ""' "its extension"
expect_text ours.cache '"x\001xxxxxx" "z znzxzx" 60' "its signature"

# The system's loaders and ours, and the system's MIME types and ours.
"$query" "$loader" "$moduledir"/*.so > loaders.cache 2>/dev/null
export GDK_PIXBUF_MODULE_FILE="$WORK/loaders.cache"
mime_db "$WORK/data" /usr/share/mime/packages/*.xml "$SRC/desktop/gemimg.xml"
export XDG_DATA_DIRS="$WORK/data"

word() { echo $((16#$(xxd -s $(( 2 * $2 )) -l 2 -p "$1"))); } # FILE INDEX

mkdir gem
files=("$SRC"/samples/*.img)
if [ -d "$CORPUS" ]; then files+=("$CORPUS"/*.img); else echo "note: no corpus at $CORPUS, samples only"; fi
wrong=() checked_gemimg=0
for file in "${files[@]}"; do
  name="$(basename "$file" .img)"
  cp "$file" "gem/$name"                     # no name to go by
  if ! "$reference" "$file" want.ppm 2>ref.err; then
    wrong+=("$name: the host reader does not read it: $(cat ref.err)"); continue
  fi
  sw="$(word "$file" 6)" sh="$(word "$file" 7)"
  "$client" load "gem/$name" got.ppm >client.out 2>client.err
  status=$?
  if [ $status -ne 0 ]; then wrong+=("$name: exit $status: $(cat client.out client.err | head -2)"); continue; fi
  read -r _ w h xdpi ydpi gw gh < client.out
  [ "$gw $gh" = "$sw $sh" ] || wrong+=("$name: stored size $gw x $gh in the options, want $sw x $sh")
  if [ "$w $h" != "$sw $sh" ] && [ "$xdpi" != "$ydpi" ]; then
    wrong+=("$name: squared to $w x $h, but x-dpi $xdpi and y-dpi $ydpi")
  fi
  # Asked for its stored size: the host reader's pixels.
  if ! "$client" at "gem/$name" "$sw" "$sh" stored.ppm >/dev/null 2>client.err || ! cmp -s want.ppm stored.ppm; then
    wrong+=("$name: at its stored size, the pixels differ from the host reader's"); continue
  fi
  # gemimg's own decode with square pixels, where it reads the file.
  if "$GEMIMG" convert --square "$file" gemimg.ppm >/dev/null 2>&1; then
    checked_gemimg=$((checked_gemimg + 1))
    cmp -s gemimg.ppm got.ppm || wrong+=("$name: the pixels differ from gemimg --square's")
  elif [ "$w $h" = "$sw $sh" ]; then
    cmp -s want.ppm got.ppm || wrong+=("$name: the pixels differ from the host reader's")
  fi
  rm -f got.ppm want.ppm gemimg.ppm stored.ppm
done
if [ ${#wrong[@]} -eq 0 ]; then
  pass "all ${#files[@]} files open with square pixels by both ways, and at their stored size as the host reader reads them ($checked_gemimg also as gemimg --square reads them)"
else
  fail "files not opened right:"; printf '  | %s\n' "${wrong[@]}"
fi

# What a file manager asks first: gdk_pixbuf_get_file_info, which reads
# only as far as the loader's size (of a file larger than gdk-pixbuf's
# first read, so that the loader is asked before the end).
cp "$CORPUS/ztools_fc1.img" fc1 2>/dev/null || cp "$SRC/samples/grafprog.img" fc1
"$client" load fc1 fc1.ppm > fc1.out
read -r _ w h _ < fc1.out
got="$("$client" info fc1)"
[ "$got" = "gem $w $h" ] && pass "gdk_pixbuf_get_file_info: $got" || fail "gdk_pixbuf_get_file_info: '$got', want 'gem $w $h'"

# Damaged and unsupported files, by name and without: a GError of the
# right kind, with its cause in words (both ways give the same, or the
# client exits 3).
expect_error() { # FILE CODE WORDS DESCRIPTION
  "$client" load "$1" out.ppm >client.out 2>client.err
  local status=$?
  if [ $status -eq 1 ] && grep -qF "error gdk-pixbuf-error-quark $2: " client.out; then
    expect_text client.out "$3" "$4"
  else
    fail "$4: exit $status, $(cat client.out client.err | head -3)"
  fi
}
tiger="$SRC/samples/tiger.img"
head -c 3000 "$tiger" > cut
expect_error cut CORRUPT_IMAGE "the file ends before the image is complete" "a cut file: the rows it stops after and why"
cp cut cut.img
expect_error cut.img CORRUPT_IMAGE "the image stops after" "a cut file named .img"
# An XIMG of 12 planes, which the MIME rule takes and the reader does not.
{ printf '0001000b000c00010055005500080001' | xxd -r -p; printf 'XIMG'; head -c 40 /dev/zero; } > planes12
expect_error planes12 UNKNOWN_TYPE "XIMG with 12 planes is not supported" "a variant we do not read"
{ printf '0001000800010002005500550000000a' | xxd -r -p; head -c 40 /dev/zero; } > empty
expect_error empty CORRUPT_IMAGE "the image is 0 x 10 pixels" "an image of no pixels"
# Cuts of a small file at places in and after its header: an error or a
# picture, never a crash.
small="$CORPUS/hypview_disk.img"
[ -f "$small" ] || small="$SRC/samples/hatch-bw.img"
crashed=()
size="$(stat -c %s "$small")"
for length in 8 16 17 40 100 117 118 119 200 $((size / 2)) $((size - 1)); do
  head -c "$length" "$small" > piece
  "$client" load piece out.ppm >/dev/null 2>&1
  status=$?
  [ $status -le 1 ] || crashed+=("cut at $length: exit $status")
done
[ ${#crashed[@]} -eq 0 ] && pass "cuts of $(basename "$small") give errors, not crashes" ||
  { fail "cuts:"; printf '  | %s\n' "${crashed[@]}"; }
# The tiger in its true proportions: 384 x 152 pixels of 169 x 372
# micrometres show as 384 x 335, as gemimg --square makes them.
"$client" load "$tiger" tiger.ppm > tiger.out
expect_text tiger.out "ok 384 335 150 150 384 152" "the tiger shows at 384 x 335, stored 384 x 152"

# A small file with a huge picture (item: memory follows the size asked
# for): at 128 x 128 the whole process stays under 64 MB (the picture
# whole is 12 GB); whole it is refused with its sentence.
huge_img huge 65535 65535
if "$client" at huge 128 128 huge.ppm > huge.out; then
  read -r _ w h peak < huge.out
  [ "$w $h" = "128 128" ] && [ "$peak" -lt 65536 ] && pass "65,535 x 65,535 at 128 x 128: peak ${peak} KB" ||
    fail "65,535 x 65,535 at 128 x 128: $(cat huge.out)"
else
  fail "65,535 x 65,535 at 128 x 128: $(cat huge.out)"
fi
huge_img h30k 30000 30000
expect_error h30k INSUFFICIENT_MEMORY "a picture of 30000 x 30000 pixels needs 2575 MiB, more than the loader's limit of 256 MiB: it is shown only at a smaller size asked for" "30,000 x 30,000 whole: refused, and why"
finish
