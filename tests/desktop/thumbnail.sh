#!/usr/bin/env bash
# The thumbnailer entry as a file manager runs it: its Exec line, with the
# size, URI and output filled in, on real GEM files without their name,
# through a loaders cache and a MIME database of this test's own. Needs
# the gdk-pixbuf loader: skipped until the build makes it.
source "$(dirname "$0")/lib/desktop.bash"
need gdk-pixbuf-thumbnailer update-mime-database gio pkg-config xxd
loader="$(built_loader)"
[ -n "$loader" ] || skip "the build has no gdk-pixbuf loader (libpixbufloader-gem.so) yet"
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
for file in "$SRC/samples/tiger.img" "$CORPUS/ztools_Jinnee4.img" "$CORPUS/ztools_fc1.img"; do
  [ -f "$file" ] || continue
  name="$(basename "$file" .img)"
  cp "$file" "$name"                              # no name to go by
  command="${exec_line//%s/128}"
  command="${command//%u/file://$WORK/$name}"
  command="${command//%o/$WORK/$name.png}"
  if bash -c "$command" 2>"$name.err" && [ "$(xxd -l 4 -p "$name.png")" = 89504e47 ]; then
    read -r w h < <(png_size "$name.png")
    big=$(( w > h ? w : h ))
    [ "$big" -le 128 ] && [ "$big" -gt 0 ] && pass "$name: a $w x $h thumbnail" || fail "$name: thumbnail of $w x $h"
  else
    fail "$name: no thumbnail"; sed 's/^/  | /' "$name.err" | head -5
  fi
done
finish
