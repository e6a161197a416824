#!/usr/bin/env bash
# The thumbnailer entry as a file manager runs it: its Exec line, with the
# size, URI and output filled in, on real GEM files without their name,
# through a loaders cache and a MIME database of this test's own. The
# thumbnailer asks its GdkPixbufLoader for the size, which our loader makes
# straight from the rows (a box filter; tests/pixbuf holds its arithmetic):
# the thumbnail's pixels are those gdk_pixbuf_new_from_file_at_scale gives
# at that size, nothing scaled again. Pictures show in their true
# proportions (the tiger's pixels are twice as tall as wide); a small file
# with a huge picture, or a small picture with gigabytes after it, is made
# in memory of the thumbnail's order. A damaged file gets no thumbnail.
# Needs the gdk-pixbuf loader.
source "$(dirname "$0")/lib/desktop.bash"
need gdk-pixbuf-thumbnailer update-mime-database gio pkg-config xxd truncate
[ -x /usr/bin/time ] || skip "no /usr/bin/time (the time package) to measure peak memory"
loader="$(built_loader)"
[ -n "$loader" ] || skip "the build has no gdk-pixbuf loader (libpixbufloader-gem.so)"
client="$(find "$BUILD" -name pixbuf_client -type f -print -quit)"
reference="$(find "$BUILD" -name host_reader_ppm -type f -print -quit)"
[ -n "$client" ] && [ -n "$reference" ] || skip "the build has no pixbuf_client and host_reader_ppm"
query="$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)"
moduledir="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"
[ -x "$query" ] || skip "no gdk-pixbuf-query-loaders"

# The system's loaders and ours, in a cache that only this test reads.
"$query" "$loader" "$moduledir"/*.so > loaders.cache 2>query.err
export GDK_PIXBUF_MODULE_FILE="$WORK/loaders.cache"
expect_text loaders.cache "\"image/x-gem\"" "gdk-pixbuf-query-loaders registers image/x-gem"
mime_db "$WORK/data" /usr/share/mime/packages/*.xml "$SRC/desktop/gemimg.xml"
export XDG_DATA_DIRS="$WORK/data"

exec_line="$(sed -n 's/^Exec=//p' "$SRC/desktop/gemimg.thumbnailer")"
png_size() { local hex; hex="$(xxd -s 16 -l 8 -p "$1")"; echo $((16#${hex:0:8})) $((16#${hex:8:8})); }
thumbnail() { # NAME: runs the Exec line on the file NAME, for NAME.png
  local command="${exec_line//%s/128}"
  command="${command//%u/file://$WORK/$1}"
  command="${command//%o/$WORK/$1.png}"
  bash -c "$command" 2>"$1.err"
}
# A black-and-white file with non-square pixels, a 16-colour XIMG, a
# 300-dpi scan larger than 2,000 pixels, 24-plane true colour, TIMG high
# colour, and one smaller than the thumbnail.
for file in "$SRC/samples/tiger.img" "$CORPUS/ztools_Jinnee4.img" "$CORPUS/ztools_fc1.img" \
            "$CORPUS/xaaes_hc_dbox.img" "$CORPUS/ztools_fsnap32k.img" "$CORPUS/hypview_disk.img"; do
  [ -f "$file" ] || continue
  name="$(basename "$file" .img)"
  cp "$file" "$name"                              # no name to go by
  if thumbnail "$name" && [ "$(xxd -l 4 -p "$name.png")" = 89504e47 ]; then
    read -r w h < <(png_size "$name.png")
    big=$(( w > h ? w : h ))
    [ "$big" -le 128 ] && [ "$big" -gt 0 ] && pass "$name: a $w x $h thumbnail" || fail "$name: thumbnail of $w x $h"
    # The thumbnail read back (PNG, through gdk-pixbuf's own loader) and
    # the expectation at its size.
    if "$client" at "$file" "$w" "$h" "$name.want.ppm" >/dev/null &&
       "$client" load "$name.png" "$name.got.ppm" >/dev/null; then
      same_file "$name.want.ppm" "$name.got.ppm" "$name: the loader's own pixels at that size"
    else
      fail "$name: no expectation to compare with"
    fi
  else
    fail "$name: no thumbnail"; sed 's/^/  | /' "$name.err" | head -5
  fi
done

# True proportions: the tiger (384 x 152 pixels of 169 x 372 micrometres)
# shows as 384 x 335, so its thumbnail is 128 x 112, not 128 x 51.
if [ -f tiger.png ]; then
  read -r w h < <(png_size tiger.png)
  [ "$w $h" = "128 112" ] && pass "the tiger's thumbnail in its true proportions: $w x $h" ||
    fail "the tiger's thumbnail is $w x $h, want 128 x 112"
fi

# peak_thumbnail NAME: the thumbnail of NAME; prints the peak resident
# memory in KB.
peak_thumbnail() {
  local command="${exec_line//%s/128}"
  command="${command//%u/file://$WORK/$1}"
  command="${command//%o/$WORK/$1.png}"
  /usr/bin/time -f %M -o "$1.peak" bash -c "$command" 2>"$1.err" && [ -s "$1.png" ] && tail -n 1 "$1.peak"
}
# A 17,767-byte file of 65,535 x 65,535 pixels (12 GB whole): the
# thumbnail in under 64 MB.
huge_img huge 65535 65535
if peak="$(peak_thumbnail huge)"; then
  [ "$peak" -lt 65536 ] && pass "65,535 x 65,535 in 17,767 bytes: thumbnail in a peak of $peak KB" ||
    fail "65,535 x 65,535: the thumbnail took a peak of $peak KB"
else
  fail "65,535 x 65,535: no thumbnail"; sed 's/^/  | /' huge.err | head -5
fi
# A 16 x 16 picture and then 3 GiB of zeros (sparse): the loader keeps
# none of them.
huge_img tail 16 16
truncate -s +3G tail
if peak="$(peak_thumbnail tail)"; then
  [ "$peak" -lt 65536 ] && pass "16 x 16 and 3 GiB after it: thumbnail in a peak of $peak KB" ||
    fail "16 x 16 and 3 GiB after it: the thumbnail took a peak of $peak KB"
else
  fail "16 x 16 and 3 GiB after it: no thumbnail"; sed 's/^/  | /' tail.err | head -5
fi
rm -f tail

# A damaged file: the thumbnailer fails and writes nothing (a file manager
# then notes the file as failed).
head -c 3000 "$SRC/samples/tiger.img" > cut
if thumbnail cut; then fail "a cut file thumbnailed"
elif [ -e cut.png ]; then fail "a thumbnail file written for a cut file"
else expect_text cut.err "the file ends before the image is complete" "a cut file: no thumbnail, and why"; fi
finish
