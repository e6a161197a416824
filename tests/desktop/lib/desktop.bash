# Shared by the desktop tests: args are the gemimg binary, the source
# directory and the build tree. Everything the desktop tools read or write
# lives in the test's temporary folder: XDG_DATA_HOME and XDG_DATA_DIRS
# point there, so the machine's own MIME database and caches are never
# touched (and never consulted unless a test names /usr/share itself).
BUILD="$(cd "$3" && pwd)"
source "$(dirname "${BASH_SOURCE[0]}")/../../cli/lib/common.bash"
CORPUS="${GEMIMG_CORPUS_DIR:-$SRC/../shared/corpus/real}"

export XDG_DATA_HOME="$WORK/home/share" XDG_CONFIG_HOME="$WORK/home/config"
export XDG_CACHE_HOME="$WORK/home/cache" XDG_DATA_DIRS="$WORK/none"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
# No GVfs daemon: local files only.
export GIO_USE_VFS=local
# mkfs and sfdisk live in sbin, which a user's PATH may lack.
export PATH="$PATH:/usr/sbin:/sbin"

# ctest's SKIP_RETURN_CODE: a missing tool is a skip, never a pass.
SKIPPED=77
skip() { echo "SKIP: $*"; exit "$SKIPPED"; }
need() { need_tool "$@"; } # TOOL... (skips the whole test when one is missing; fails under CI=true)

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
