#!/usr/bin/env bash
# The README's install section against the package of this build: the
# package name it gives and the file list it shows; and the "without
# installing" block of docs/desktop.md run as it stands (the package unpacked with dpkg -x into
# a temporary folder, the MIME database built from the unpacked share/mime,
# the unpacked gemimg converting a file).
source "$(dirname "$0")/lib/desktop.bash"
need dpkg-deb dpkg-shlibdeps dpkg-parsechangelog update-mime-database gio xxd
README="$SRC/README.md"
DESKTOP="$SRC/docs/desktop.md"

# block FILE HEADING N: the Nth fenced block under HEADING, before the next
# heading of its level or above.
block() {
  awk -v head="$2" -v want="$3" '
    function level(line) { match(line, /^#+/); return RLENGTH }
    $0 == head { on = 1; depth = level($0); next }
    on && !inside && /^#+ / && level($0) <= depth { exit }
    on && /^```/ { if (inside) { inside = 0; if (n == want) exit } else { inside = 1; n++ } next }
    on && inside && n == want { print }' "$1"
}

deb="$(make_package "$WORK/out")" || { fail "make_deb.sh failed"; finish; }
arch="$(dpkg --print-architecture)"

block "$README" "### On Debian" 1 > install.txt
named="$(sed -n 's|^sudo apt install \./build/\([^ ]*\.deb\).*|\1|p' install.txt)"
if [ "$arch" = amd64 ]; then
  [ "$named" = "$(basename "$deb")" ] && pass "the README installs $named" ||
    fail "the README installs '$named', the package is $(basename "$deb")"
else
  echo "note: the README names the amd64 package; this machine makes $(basename "$deb")"
fi

# The file list, the loader's lines only when the build made the loader.
triplet="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || echo x86_64-linux-gnu)"
loader="$(built_loader)"
block "$README" "### On Debian" 2 |
  awk -v loader="${loader:+1}" '/\(with the loader\)$/ { if (!loader) next; sub(/ +\(with the loader\)$/, "") } { print }' |
  sed "s|/x86_64-linux-gnu/|/$triplet/|" | LC_ALL=C sort > listed.txt
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | LC_ALL=C sort > packaged.txt
if [ -s listed.txt ] && cmp -s listed.txt packaged.txt; then pass "the README lists the package's files"
else fail "the README's list differs (< README, > package)"; diff listed.txt packaged.txt | sed -n 's/^[<>]/  | &/p'; fi

# The block itself, on this package and in this test's folder.
block "$DESKTOP" "## Trying the package without installing it" 1 > try.txt
[ -s try.txt ] || fail "no block under 'Trying the package without installing it' in docs/desktop.md"
sed -e "s|build/gemimg_[^ ]*\.deb|$deb|g" -e "s|/tmp/gemimg-pkg|$WORK/pkg|g" try.txt > try.sh
if (cd "$SRC" && bash -euo pipefail "$WORK/try.sh") >try.out 2>try.err; then
  pass "the block runs"
else
  fail "the block failed"; sed 's/^/  | /' try.err | head -10
fi
expect_text try.out "standard::content-type: image/x-gem" "the unpacked MIME type names samples/tiger.img"
"$GEMIMG" convert "$SRC/samples/tiger.img" want.png >/dev/null 2>&1
same_file want.png "$WORK/pkg/tiger.png" "the unpacked gemimg converts as the build's does"
if [ -n "$loader" ]; then
  [ "$(xxd -l 4 -p "$WORK/pkg/tiger-thumbnail.png" 2>/dev/null)" = 89504e47 ] &&
    pass "the unpacked loader makes a thumbnail" || fail "no thumbnail through the unpacked loader"
fi
finish
