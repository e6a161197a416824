#!/usr/bin/env bash
# ./run package: an optimised tree in build/package, compiled with Debian's
# hardening flags (dpkg-buildflags, hardening=+all) and linked against the
# system's shared libraries, then build/gemimg_VERSION_ARCH.deb from it, and
# build/gemimg-gimp_VERSION_ARCH.deb beside it when the tree made the GIMP
# plug-in.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="$ROOT/build/package"
JOBS="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

if [ ! -f "$DIR/CMakeCache.txt" ]; then
  # CMake takes its first flags from these variables; it has no CPPFLAGS.
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS
  # A statically linked binary has no place in a Debian package.
  cmake -S "$ROOT" -B "$DIR" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DGEMIMG_LINK_STATIC=OFF >/dev/null
fi
cmake --build "$DIR" -j"$JOBS"
bash "$ROOT/desktop/make_deb.sh" "$DIR" "$ROOT/build"
if [ -x "$DIR/gimp-plug-ins/file-gem-img/file-gem-img" ]; then
  bash "$ROOT/desktop/make_gimp_deb.sh" "$DIR" "$ROOT/build"
fi
