# Shared by the desktop tests: args are the gemimg binary, the source
# directory and the build tree. Everything the desktop tools read or write
# lives in the test's temporary folder: XDG_DATA_HOME and XDG_DATA_DIRS
# point there, so the machine's own MIME database and caches are never
# touched (and never consulted unless a test names /usr/share itself).
BUILD="$(cd "$3" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/../../lib/common.bash"
CORPUS="${GEMIMG_CORPUS_DIR:-$SRC/../shared/corpus/real}"

export XDG_DATA_HOME="$WORK/home/share" XDG_CONFIG_HOME="$WORK/home/config"
export XDG_CACHE_HOME="$WORK/home/cache" XDG_DATA_DIRS="$WORK/none"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# No GVfs daemon: local files only.
export GIO_USE_VFS=local
# mkfs and sfdisk live in sbin, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"

# mime_db DIR PACKAGE.xml...: a MIME database in DIR/mime from the given
# definitions, as update-mime-database builds it on an installed system.
mime_db() {
  local dir="$1"; shift
  mkdir -p "$dir/mime/packages"
  cp "$@" "$dir/mime/packages/"
  XDG_DATA_DIRS="$dir" update-mime-database "$dir/mime" 2>"$WORK/update-mime.err" ||
    { fail "update-mime-database on $dir"; sed 's/^/  | /' "$WORK/update-mime.err"; return 1; }
}

# content_type DATA_DIRS FILE: the type GIO gives FILE (by name and contents).
content_type() {
  XDG_DATA_DIRS="$1" gio info -a standard::content-type "$2" 2>/dev/null |
    sed -n 's/^ *standard::content-type: //p'
}

# The loader, when the build made one (a later part of the build adds it).
built_loader() { find "$BUILD" -name libpixbufloader-gem.so -type f -print -quit; }

# make_package OUT_DIR: the package from this build tree; prints its path.
make_package() {
  bash "$SRC/desktop/make_deb.sh" "$BUILD" "$1" 2>"$WORK/make_deb.err" ||
    { sed 's/^/  | /' "$WORK/make_deb.err"; return 1; }
}

# huge_img OUT WIDTH HEIGHT: a 1-plane XIMG of WIDTH x HEIGHT pixels in a
# few kilobytes: every scan line replicated 255 times, its plane line in
# solid runs (black and white stripes of 127 bytes). 65,535 x 65,535 is
# 17,767 bytes.
huge_img() {
  local out="$1" width="$2" height="$3" line="" run lines bytes=$(( ($2 + 7) / 8 ))
  local left=$bytes colour=0
  while [ "$left" -gt 0 ]; do
    run=$(( left < 127 ? left : 127 ))
    line+="$(printf '%02x' $(( colour * 128 + run )))"
    left=$(( left - run )) colour=$(( 1 - colour ))
  done
  lines=$(( (height + 254) / 255 ))
  {
    printf '%04x%04x%04x%04x%04x%04x%04x%04x' 1 17 1 2 85 85 "$width" "$height"
    printf '58494d47000003e803e803e8000000000000'  # XIMG, RGB, white and black
    local y count
    for (( y = 0; y < lines; y++ )); do
      count=$(( height - 255 * y < 255 ? height - 255 * y : 255 ))
      printf '0000ff%02x%s' "$count" "$line"
    done
  } | xxd -r -p > "$out"
}
