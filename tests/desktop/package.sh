#!/usr/bin/env bash
# The Debian package made from this build tree: its control fields, its
# exact file list with owners and modes, stripped binaries, checksums, the
# manual page, the licence, the dpkg triggers it relies on, and that two
# runs make the same bytes.
source "$(dirname "$0")/lib/desktop.bash"
need dpkg-deb dpkg-shlibdeps dpkg-parsechangelog readelf md5sum

deb="$(make_package "$WORK/out")" || { fail "make_deb.sh failed"; finish; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "gemimg_${version}_${arch}.deb" ] && pass "named gemimg_${version}_${arch}.deb" ||
  fail "package named $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = gemimg ] && pass "Package" || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] && pass "Version is the project's" || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] && pass "Architecture" || fail "Architecture: $(field Architecture)"
case "$(field Depends)" in
  *libc6*libpng16-16*) pass "Depends from dpkg-shlibdeps: $(field Depends)" ;;
  *) fail "Depends: '$(field Depends)'" ;;
esac

# The exact list, with the loader, its thumbnailer entry and the viewer
# entries when the build made the loader.
loader="$(built_loader)"
moduledir="$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0 2>/dev/null || true)"
{
  echo "-rwxr-xr-x root/root ./usr/bin/gemimg"
  echo "-rw-r--r-- root/root ./usr/share/doc/gemimg/changelog.gz"
  echo "-rw-r--r-- root/root ./usr/share/doc/gemimg/copyright"
  echo "-rw-r--r-- root/root ./usr/share/man/man1/gemimg.1.gz"
  echo "-rw-r--r-- root/root ./usr/share/mime/packages/gemimg.xml"
  if [ -n "$loader" ]; then
    echo "-rw-r--r-- root/root .$moduledir/libpixbufloader-gem.so"
    echo "-rw-r--r-- root/root ./usr/share/thumbnailers/gemimg.thumbnailer"
    echo "-rw-r--r-- root/root ./usr/share/lintian/overrides/gemimg"
    for entry in "$SRC"/desktop/viewers/*.desktop; do
      echo "-rw-r--r-- root/root ./usr/share/applications/$(basename "$entry")"
    done
  fi
} | LC_ALL=C sort > want.txt
dpkg-deb -c "$deb" > contents.txt
awk '$1 !~ /^d/ { print $1, $2, $6 }' contents.txt | LC_ALL=C sort > got.txt
if cmp -s want.txt got.txt; then pass "file list, owners and modes${loader:+ (with the loader)}"
else fail "file list differs (- expected, + packaged)"; diff want.txt got.txt | sed -n 's/^[<>]/  | &/p'; fi
bad_dirs="$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' contents.txt)"
[ -z "$bad_dirs" ] && pass "directories 755 root/root" || fail "directories: $bad_dirs"

mkdir tree
dpkg-deb -x "$deb" tree && dpkg-deb -e "$deb" tree/DEBIAN
(cd tree && md5sum --quiet -c DEBIAN/md5sums) && pass "md5sums match" || fail "md5sums"
extra="$(ls tree/DEBIAN | grep -vxE 'control|md5sums' || true)"
[ -z "$extra" ] && pass "no maintainer scripts" || fail "unexpected control files: $extra"

for elf in tree/usr/bin/gemimg ${loader:+"tree$moduledir/libpixbufloader-gem.so"}; do
  sections="$(readelf -SW "$elf" | grep -oE '\.(symtab|debug_[a-z_]+|comment)' | sort -u | tr '\n' ' ')"
  [ -z "$sections" ] && pass "$(basename "$elf") is stripped" || fail "$(basename "$elf") keeps $sections"
done

"$GEMIMG" --man > man.want
gzip -dc tree/usr/share/man/man1/gemimg.1.gz > man.got
same_file man.want man.got "the manual page is gemimg --man"
[ "$(gzip -dc tree/usr/share/doc/gemimg/changelog.gz | dpkg-parsechangelog -l - -S Version)" = "$version" ] &&
  pass "changelog at $version" || fail "changelog version"

# The licence: the project's own text, word for word, when the tree has it.
copyright=tree/usr/share/doc/gemimg/copyright
expect_text "$copyright" "MIT License, Copyright (c) 2026 the GEM IMG plug-in developers" "copyright notice"
words() { sed 's/^ //; /^\.$/d' "$1" | tr -s '[:space:]' ' '; }
if [ -f "$SRC/LICENSE" ]; then
  grant="$(sed -n '/^Permission is hereby granted/,$p' "$SRC/LICENSE" | tr -s '[:space:]' ' ' | sed 's/ $//')"
  [ -n "$grant" ] && words "$copyright" | grep -qF -- "$grant" && pass "copyright carries LICENSE's terms" ||
    fail "copyright does not carry LICENSE's terms"
else
  echo "note: no LICENSE in the tree to compare the copyright file with"
fi

# Installing into these directories is what refreshes the caches: the
# owning packages watch them with file triggers.
triggers_of() { # PACKAGE: its triggers file, by either name dpkg gives it
  local file
  for file in /var/lib/dpkg/info/"$1".triggers /var/lib/dpkg/info/"$1":*.triggers; do
    [ -f "$file" ] && cat "$file"
  done
  return 0
}
if triggers_of shared-mime-info | grep -qx "interest-noawait /usr/share/mime/packages"; then
  pass "shared-mime-info's trigger watches /usr/share/mime/packages"
else fail "shared-mime-info has no trigger on /usr/share/mime/packages"; fi
if [ -n "$loader" ]; then
  triggers_of libgdk-pixbuf-2.0-0 | grep -qx "interest-noawait $moduledir" &&
    pass "libgdk-pixbuf's trigger watches $moduledir" || fail "no libgdk-pixbuf trigger on $moduledir"
fi

# The same bytes from a second run.
deb2="$(make_package "$WORK/again")" && same_file "$deb" "$deb2" "a second run makes the same package"

# A changelog behind the project's version is refused.
mkdir stale && echo "CMAKE_PROJECT_VERSION:STATIC=99.0.0" > stale/CMakeCache.txt
if bash "$SRC/desktop/make_deb.sh" stale "$WORK/stale-out" >/dev/null 2>err.txt; then
  fail "a package made although the changelog is behind"
else expect_text err.txt "the project is at 99.0.0 but desktop/deb/changelog's last entry is" "a stale changelog stops the build"; fi
finish
