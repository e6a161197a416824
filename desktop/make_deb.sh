#!/usr/bin/env bash
# Makes the Debian package gemimg_VERSION_ARCH.deb from a built native tree:
#
#   desktop/make_deb.sh BUILD_DIR OUT_DIR
#
# prints the path of the package it wrote. The tree is staged with
# `cmake --install` and the package is put together here with dpkg-deb,
# file by file, so that it holds exactly what is listed below whatever else
# the install rules grow. The gdk-pixbuf loader and its thumbnailer entry go
# in only when the build made libpixbufloader-gem.so.
#
# No maintainer scripts: dpkg's file triggers do the work. libgdk-pixbuf's
# package watches its loaders directory and rebuilds loaders.cache when a
# file there comes or goes; shared-mime-info watches
# /usr/share/mime/packages and runs update-mime-database; desktop-file-utils
# watches /usr/share/applications and rebuilds mimeinfo.cache; man-db
# watches /usr/share/man.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/deb_lib.bash"
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
deb_begin make_deb "$1" "$2" cmake readelf

WORK="$(mktemp -d "${TMPDIR:-/tmp}/gemimg-deb.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
umask 022
DESTDIR="$WORK/install" cmake --install "$BUILD" --prefix /usr >/dev/null
[ -x "$WORK/install/usr/bin/gemimg" ] || die "cmake --install did not put usr/bin/gemimg in place"

# dpkg-shlibdeps wants a source tree with the package in debian/PACKAGE.
mkdir -p "$WORK/src/debian"
printf 'Source: gemimg\n\nPackage: gemimg\nArchitecture: any\n' > "$WORK/src/debian/control"
PKG="$WORK/src/debian/gemimg"

readelf -d "$WORK/install/usr/bin/gemimg" | grep -q NEEDED ||
  die "gemimg is linked statically, which a Debian package must not be (configure with -DGEMIMG_LINK_STATIC=OFF)"
install -D -m 755 "$WORK/install/usr/bin/gemimg" "$PKG/usr/bin/gemimg"
strip --remove-section=.comment --remove-section=.note "$PKG/usr/bin/gemimg"
mkdir -p "$PKG/usr/share/man/man1"
"$PKG/usr/bin/gemimg" --man | gzip -9n > "$PKG/usr/share/man/man1/gemimg.1.gz"
install -D -m 644 "$HERE/gemimg.xml" "$PKG/usr/share/mime/packages/gemimg.xml"
install -D -m 644 "$HERE/deb/copyright" "$PKG/usr/share/doc/gemimg/copyright"
# A native package: the Debian changelog is the changelog.
gzip -9n < "$HERE/deb/changelog" > "$PKG/usr/share/doc/gemimg/changelog.gz"
chmod 644 "$PKG/usr/share/man/man1/gemimg.1.gz" "$PKG/usr/share/doc/gemimg/changelog.gz"

elves=("$PKG/usr/bin/gemimg")
loader="$(find "$WORK/install" "$BUILD" -name libpixbufloader-gem.so -type f -print -quit)"
description_extra=""
# No shared-mime-info: every desktop brings it, and its trigger picks the
# definition up whenever it comes; gemimg itself works without it.
recommends=""
if [ -n "$loader" ]; then
  moduledir="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0 2>/dev/null)" ||
    die "pkg-config knows no gdk_pixbuf_moduledir (libgdk-pixbuf-2.0-dev)"
  install -D -m 644 "$loader" "$PKG$moduledir/libpixbufloader-gem.so"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    "$PKG$moduledir/libpixbufloader-gem.so"
  elves+=("$PKG$moduledir/libpixbufloader-gem.so")
  # Only with the loader: a thumbnailer that cannot read the type makes
  # file managers note the file as failed, and they do not try it again.
  install -D -m 644 "$HERE/gemimg.thumbnailer" "$PKG/usr/share/thumbnailers/gemimg.thumbnailer"
  # The thumbnailer entry runs its gdk-pixbuf-thumbnailer.
  recommends="libgdk-pixbuf2.0-bin"
  # The image viewers that read through gdk-pixbuf, offered for
  # image/x-gem: one hidden entry a viewer, which its TryExec keeps out of
  # sight until the viewer is installed (desktop-file-utils' trigger puts
  # them in mimeinfo.cache, where GIO and xdg-mime look a type up).
  for entry in "$HERE"/viewers/*.desktop; do
    install -D -m 644 "$entry" "$PKG/usr/share/applications/$(basename "$entry")"
  done
  # lintian's word for an entry that runs another package's program.
  install -D -m 644 "$HERE/deb/lintian-overrides" "$PKG/usr/share/lintian/overrides/gemimg"
  description_extra="
 .
 Its gdk-pixbuf loader lets every GTK image viewer open these files (Eye
 of GNOME, Ristretto, gThumb and GPicView are offered for them once
 installed), with square pixels, and the stock gdk-pixbuf-thumbnailer draw
 their previews in file managers."
fi

depends="$(cd "$WORK/src" && dpkg-shlibdeps -O "${elves[@]}" 2>"$WORK/shlibdeps.err" |
  sed -n 's/^shlibs:Depends=//p')" || { cat "$WORK/shlibdeps.err" >&2; die "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || die "dpkg-shlibdeps found no dependencies"

mkdir -p "$PKG/DEBIAN"
(cd "$PKG" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) > "$PKG/DEBIAN/md5sums"
size="$(du -sk --exclude=DEBIAN "$PKG" | cut -f1)"
cat > "$PKG/DEBIAN/control" <<EOF
Package: gemimg
Version: $version
Architecture: $arch
Maintainer: $MAINTAINER
Installed-Size: $size
Depends: $depends${recommends:+
Recommends: $recommends}
Section: graphics
Priority: optional
Description: GEM IMG bitmap converter, MIME type and viewer support
 GEM IMG is the run-length-compressed bitmap format of the GEM desktop
 environment; its files turn up in archives of Atari ST and PC GEM
 software, clip art and scanned documents. gemimg converts them to and
 from PNG and the netpbm formats and checks them for damage.
 .
 The image/x-gem MIME type recognises these files by their header, so that
 file managers find them without their name and a disk image named .img
 is still taken for a disk image.$description_extra
EOF
chmod 644 "$PKG/DEBIAN/control" "$PKG/DEBIAN/md5sums"
find "$PKG" -type d -exec chmod 755 {} +
find "$PKG" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb="$OUT/gemimg_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$PKG" "$deb" >/dev/null
echo "$deb"
