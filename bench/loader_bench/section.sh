# Sourced by run_bench.sh: the gdk-pixbuf loader, through the real
# gdk-pixbuf (a loaders cache and a MIME database of its own): a big
# picture decoded whole (gdk_pixbuf_new_from_file_at_scale at its own size,
# the pixels kept in memory only)
# beside its thumbnail (gdk-pixbuf-thumbnailer -s 128, as a file manager
# runs it), and the thumbnail of a 17,767-byte file of 65,535 x 65,535
# pixels, which whole is refused. Wall time and peak resident memory of
# each process (GNU time; one run each, a process start included).
loader_section() {
  local loader client query moduledir data kind w h base line
  (cd "$ROOT" && cmake --build --preset bench -j4 --target pixbufloader-gem pixbuf_bench_client >/dev/null 2>&1) ||
    { echo; echo "== gdk-pixbuf loader: not built here (no gdk-pixbuf), left out"; return 0; }
  loader="$(find "$BUILD" -name libpixbufloader-gem.so -type f -print -quit)"
  client="$(find "$BUILD" -name pixbuf_bench_client -type f -print -quit)"
  query="$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)"
  moduledir="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0)"
  command -v gdk-pixbuf-thumbnailer >/dev/null && [ -x "$query" ] && [ -x "$client" ] ||
    { echo; echo "== gdk-pixbuf loader: no gdk-pixbuf-thumbnailer or query-loaders, left out"; return 0; }
  "$query" "$loader" "$moduledir"/*.so >"$WORK/loaders.cache" 2>/dev/null
  data="$WORK/loader-data"
  mkdir -p "$data/mime/packages"
  cp /usr/share/mime/packages/freedesktop.org.xml "$ROOT/desktop/gemimg.xml" "$data/mime/packages/"
  XDG_DATA_DIRS="$data" update-mime-database "$data/mime"
  # run_as LABEL COMMAND...: one row of seconds and KiB.
  run_as() {
    local label="$1"; shift
    GDK_PIXBUF_MODULE_FILE="$WORK/loaders.cache" XDG_DATA_DIRS="$data" \
      /usr/bin/time -f '%e %M' -o "$WORK/time.txt" "$@" >"$WORK/loader.out" 2>&1 ||
      { echo "run_bench: $label failed: $(head -3 "$WORK/loader.out")" >&2; exit 1; }
    read -r s kb <"$WORK/time.txt"
    printf '%-46s %10s %12s\n' "$label" "$s" "$kb"
  }
  echo
  echo "== gdk-pixbuf loader: a picture whole and as a 128-pixel thumbnail (seconds, max RSS KiB)"
  printf '%-46s %10s %12s\n' "" seconds "max RSS KiB"
  for line in "text 8000 8000" "photo 4000 4000"; do
    read -r kind w h <<<"$line"
    base="$WORK/loader-$kind"
    "$GEN" generate "$kind" "$w" "$h" >"$base.pnm"
    "$GEMIMG" convert "$base.pnm" "$base.img" >/dev/null
    run_as "$kind ${w}x$h ($(size_of "$base.img") bytes), whole" "$client" at "$base.img" "$w" "$h" -
    run_as "$kind ${w}x$h, thumbnail" gdk-pixbuf-thumbnailer -s 128 "$base.img" "$base.png"
    rm -f "$base".*
  done
  base="$WORK/loader-huge"
  # 257 scan lines of black and white runs, each replicated 255 times.
  {
    printf '%04x%04x%04x%04x%04x%04x%04x%04x' 1 17 1 2 85 85 65535 65535
    printf '58494d47000003e803e803e8000000000000'
    local y runs="" left=8192 colour=0 run
    while [ "$left" -gt 0 ]; do
      run=$(( left < 127 ? left : 127 )); runs+="$(printf '%02x' $(( colour * 128 + run )))"
      left=$(( left - run )) colour=$(( 1 - colour ))
    done
    for (( y = 0; y < 257; y++ )); do printf '0000ffff%s' "$runs"; done
  } | xxd -r -p >"$base.img"
  run_as "65535x65535 ($(size_of "$base.img") bytes), thumbnail" gdk-pixbuf-thumbnailer -s 128 "$base.img" "$base.png"
  if GDK_PIXBUF_MODULE_FILE="$WORK/loaders.cache" XDG_DATA_DIRS="$data" \
     "$client" at "$base.img" 65535 65535 - >"$WORK/loader.out" 2>&1; then
    echo "run_bench: 65,535 x 65,535 decoded whole" >&2; exit 1
  fi
  echo "   whole, 65535x65535 is refused: $(sed 's/^error [^:]*: //' "$WORK/loader.out")"
  rm -f "$base".*
}
