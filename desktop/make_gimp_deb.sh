#!/usr/bin/env bash
# Makes the second binary package, gemimg-gimp_VERSION_ARCH.deb, beside
# gemimg's: the GIMP 2.10 file plug-in, from a built native tree:
#
#   desktop/make_gimp_deb.sh BUILD_DIR OUT_DIR
#
# prints the path of the package it wrote; fails when the build made no
# plug-in (libgimp2.0-dev missing). A package of its own because the plug-in
# links libgimp, and with it GIMP's libraries (GEGL, babl, GTK 2): in
# gemimg's package they would come to every machine that only converts
# files. This one depends on GIMP; gemimg's stays small.
#
# No maintainer scripts: GIMP finds a new plug-in by itself at its next
# start (it checks the plug-ins' dates against its pluginrc).
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/deb_lib.bash"
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
deb_begin make_gimp_deb "$1" "$2" pkg-config

plugin="$BUILD/gimp-plug-ins/file-gem-img/file-gem-img"
[ -x "$plugin" ] || die "$BUILD has no GIMP plug-in (it is built when pkg-config finds gimp-2.0: libgimp2.0-dev)"
libdir="$(pkg-config --variable=gimplibdir gimp-2.0)" || die "pkg-config knows no gimplibdir (libgimp2.0-dev)"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/gemimg-gimp-deb.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
umask 022
mkdir -p "$WORK/src/debian"
printf 'Source: gemimg\n\nPackage: gemimg-gimp\nArchitecture: any\n' > "$WORK/src/debian/control"
PKG="$WORK/src/debian/gemimg-gimp"

target="$PKG$libdir/plug-ins/file-gem-img/file-gem-img"
install -D -m 755 "$plugin" "$target"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$target"
doc="$PKG/usr/share/doc/gemimg-gimp"
install -D -m 644 "$HERE/deb/copyright" "$doc/copyright"
gzip -9n < "$HERE/deb/changelog" > "$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

depends="$(cd "$WORK/src" && dpkg-shlibdeps -O "$target" 2>"$WORK/shlibdeps.err" |
  sed -n 's/^shlibs:Depends=//p')" || { cat "$WORK/shlibdeps.err" >&2; die "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"
# libgimp comes with GIMP's libraries only; the plug-in needs GIMP itself.
gimp_version="$(pkg-config --modversion gimp-2.0)"
gimp_series="${gimp_version%.*}"

mkdir -p "$PKG/DEBIAN"
(cd "$PKG" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$PKG/DEBIAN/md5sums"
size="$(du -sk --exclude=DEBIAN "$PKG" | cut -f1)"
cat > "$PKG/DEBIAN/control" <<EOF
Package: gemimg-gimp
Source: gemimg
Version: $version
Architecture: $arch
Maintainer: $MAINTAINER
Installed-Size: $size
Depends: gimp (>= $gimp_series), $depends
Suggests: gemimg
Enhances: gimp
Section: graphics
Priority: optional
Description: GEM IMG bitmaps in GIMP
 GEM IMG is the run-length-compressed bitmap format of the GEM desktop
 environment; its files turn up in archives of Atari ST and PC GEM
 software, clip art and scanned documents.
 .
 This GIMP plug-in opens every GEM IMG variant (black and white, bit
 planes with a palette, XIMG, Atari ST palettes, true and high colour)
 with its pixel size as the resolution, previews GEM files in the Open
 dialog, and exports the standard forms and XIMG.
EOF
chmod 644 "$PKG/DEBIAN/control" "$PKG/DEBIAN/md5sums"
find "$PKG" -type d -exec chmod 755 {} +
find "$PKG" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb="$OUT/gemimg-gimp_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$PKG" "$deb" >/dev/null
echo "$deb"
