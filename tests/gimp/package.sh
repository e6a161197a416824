#!/usr/bin/env bash
# The second package, gemimg-gimp: its control fields (it depends on GIMP
# and on the libraries the plug-in links), its exact file list with owners
# and modes, a stripped plug-in in its own folder below GIMP's plug-ins
# directory, checksums, and lintian with no error and no warning.
GIMP_NOT_NEEDED=1 # the package is made and checked without GIMP running
source "$(dirname "$0")/lib/gimp.bash"
need dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian readelf

[ -n "${deb:-}" ] && [ -f "$deb" ] || { fail "make_gimp_deb.sh failed"; sed 's/^/  | /' "$WORK/make_gimp_deb.err"; finish; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
[ "$(basename "$deb")" = "gemimg-gimp_${version}_${arch}.deb" ] && pass "named gemimg-gimp_${version}_${arch}.deb" ||
  fail "package named $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package) $(field Source) $(field Version)" = "gemimg-gimp gemimg $version" ] &&
  pass "Package, Source and Version" || fail "Package $(field Package), Source $(field Source), Version $(field Version)"
case "$(field Depends)" in
  "gimp (>= 2.10), "*libgimp2.0*) pass "Depends: $(field Depends)" ;;
  *) fail "Depends: '$(field Depends)'" ;;
esac

libdir="$(pkg-config --variable=gimplibdir gimp-2.0)"
{
  echo "-rwxr-xr-x root/root .$libdir/plug-ins/file-gem-img/file-gem-img"
  echo "-rw-r--r-- root/root ./usr/share/doc/gemimg-gimp/changelog.gz"
  echo "-rw-r--r-- root/root ./usr/share/doc/gemimg-gimp/copyright"
} | LC_ALL=C sort > want.txt
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $1, $2, $6 }' | LC_ALL=C sort > got.txt
if cmp -s want.txt got.txt; then pass "file list, owners and modes"
else fail "file list differs (- expected, + packaged)"; diff want.txt got.txt | sed -n 's/^[<>]/  | &/p'; fi
plugin="$WORK/pkg$libdir/plug-ins/file-gem-img/file-gem-img"
sections="$(readelf -SW "$plugin" | grep -oE '\.(symtab|debug_[a-z_]+|comment)' | sort -u | tr '\n' ' ')"
[ -z "$sections" ] && pass "the plug-in is stripped" || fail "the plug-in keeps $sections"
mkdir tree && dpkg-deb -e "$deb" tree/DEBIAN && dpkg-deb -x "$deb" tree
(cd tree && md5sum --quiet -c DEBIAN/md5sums) && pass "md5sums match" || fail "md5sums"
extra="$(ls tree/DEBIAN | grep -vxE 'control|md5sums' || true)"
[ -z "$extra" ] && pass "no maintainer scripts" || fail "unexpected control files: $extra"

if lintian --fail-on error,warning --display-info "$deb" >lintian.txt 2>lintian.err; then
  pass "lintian finds no error or warning"
else
  fail "lintian:"; sed 's/^/  | /' lintian.err | grep -v 'root privileges'
fi
sed 's/^/  | /' lintian.txt
finish
