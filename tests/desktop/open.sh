#!/usr/bin/env bash
# A double-click on a GEM file opens an installed image viewer: the
# package's viewer entries (desktop/viewers), unpacked from the package of
# this build into throw-away data directories, with the desktop's own tools.
# mimeinfo.cache is built as desktop-file-utils' trigger builds it on an
# installed system (update-desktop-database); the viewers are stand-ins on
# PATH that say what they were asked to open. Without a viewer, nothing is
# offered (TryExec); with Eye of GNOME, `gio mime` and `xdg-mime query
# default` name it and `gio open` starts it on the file; with two, both are
# offered.
source "$(dirname "$0")/lib/desktop.bash"
need dpkg-deb dpkg-shlibdeps dpkg-parsechangelog update-mime-database gio xdg-mime
[ -n "$(built_loader)" ] || skip "the build has no gdk-pixbuf loader: the package offers no viewer"
deb="$(make_package "$WORK/out")" || { fail "make_deb.sh failed"; finish; }
dpkg-deb -x "$deb" root
ls root/usr/share/applications/*.desktop >/dev/null 2>&1 || { fail "the package has no viewer entries"; finish; }

data="$WORK/data"
mime_db "$data" /usr/share/mime/packages/freedesktop.org.xml root/usr/share/mime/packages/gemimg.xml
mkdir -p "$data/applications"
cp root/usr/share/applications/*.desktop "$data/applications/"
if have update-desktop-database; then
  update-desktop-database "$data/applications"
else
  # desktop-file-utils' cache, as update-desktop-database writes it.
  echo "note: no update-desktop-database (desktop-file-utils); its cache made by hand"
  { echo "[MIME Cache]"
    for entry in "$data"/applications/*.desktop; do
      sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed "/^$/d; s|\$|=$(basename "$entry")|"
    done | awk -F= '{ list[$1] = list[$1] $2 ";" } END { for (t in list) print t "=" list[t] }'
  } > "$data/applications/mimeinfo.cache"
fi
export XDG_DATA_DIRS="$data" XDG_CONFIG_DIRS="$WORK/etc" XDG_CURRENT_DESKTOP=
unset DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p bin
viewer() { # NAME: a stand-in viewer that notes what it opens
  printf '#!/bin/sh\necho "$0 $*" >> %q/opened\n' "$WORK" > "bin/$1"
  chmod +x "bin/$1"
}
cp "$SRC/samples/tiger.img" tiger.img

gio mime image/x-gem > none.txt 2>&1
expect_text none.txt "No default applications" "no viewer installed: nothing offered"
if grep -q "Registered applications" none.txt; then fail "no viewer installed, yet an entry registered"; fi

viewer eog
PATH="$WORK/bin:$PATH" gio mime image/x-gem > eog.txt 2>&1
expect_text eog.txt "Default application for “image/x-gem”: gemimg-eog.desktop" "gio mime: Eye of GNOME opens GEM files"
got="$(PATH="$WORK/bin:$PATH" xdg-mime query default image/x-gem)"
[ "$got" = gemimg-eog.desktop ] && pass "xdg-mime query default: $got" || fail "xdg-mime query default: '$got'"
PATH="$WORK/bin:$PATH" gio open tiger.img 2>open.err
for _ in 1 2 3 4 5 6 7 8 9 10; do [ -s opened ] && break; sleep 0.2; done
expect_text opened "bin/eog $WORK/tiger.img" "gio open starts the viewer on the file"

viewer ristretto
PATH="$WORK/bin:$PATH" gio mime image/x-gem > two.txt 2>&1
expect_text two.txt "gemimg-ristretto.desktop" "a second viewer installed: offered too"
finish
