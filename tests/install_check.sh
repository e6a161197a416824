#!/usr/bin/env bash
# cmake --install --strip of a build tree into a temporary prefix: exactly
# the files a user gets, every program and DLL without its symbol table.
set -uo pipefail
build="${1:?usage: install_check.sh BUILD_DIR OBJDUMP Linux|Windows}"
objdump="${2:?usage: install_check.sh BUILD_DIR OBJDUMP Linux|Windows}"
system="${3:?usage: install_check.sh BUILD_DIR OBJDUMP Linux|Windows}"
prefix="$(mktemp -d /tmp/gemimg-install.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" --strip >"$prefix.log" 2>&1 ||
  { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

docs="share/doc/gemimg/LICENSE share/doc/gemimg/NOTICE share/man/man1/gemimg.1"
case "$system" in
  Linux)
    programs="bin/gemimg"
    # The gdk-pixbuf loader, when this build made one: into gdk-pixbuf's
    # loaders directory below the prefix.
    if [ -n "$(find "$build" -maxdepth 3 -name libpixbufloader-gem.so -print -quit)" ]; then
      loader="$(cd "$prefix" && find . -path '*/gdk-pixbuf-2.0/*/loaders/libpixbufloader-gem.so' | sed 's|^\./||')"
      [ -n "$loader" ] || fail "the loader was built but not installed into a gdk-pixbuf loaders directory"
      programs="$programs $loader"
    fi
    # The GIMP plug-in, when this build made one: into its own folder below
    # GIMP's plug-ins directory below the prefix.
    if [ -n "$(find "$build" -maxdepth 3 -path '*/gimp-plug-ins/file-gem-img/file-gem-img' -print -quit)" ]; then
      plugin="$(cd "$prefix" && find . -path '*/gimp/2.0/plug-ins/file-gem-img/file-gem-img' | sed 's|^\./||')"
      [ -n "$plugin" ] || fail "the GIMP plug-in was built but not installed into GIMP's plug-ins directory"
      programs="$programs $plugin"
    fi
    ;;
  Windows) programs="bin/VX32MISC.dll bin/VX32TIMG.fio bin/gemimg.exe" ;;
  *) echo "install_check: unknown system $system" >&2; exit 2 ;;
esac
want="$(printf '%s\n' $programs $docs | sort)"
got="$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)"
echo "installed:"; sed 's/^/  /' <<<"$got"
[ "$got" = "$want" ] || fail "expected exactly: $(tr '\n' ' ' <<<"$want")"
for program in $programs; do
  [ -f "$prefix/$program" ] || continue
  "$objdump" -t "$prefix/$program" | grep -q '^no symbols' || fail "$program is not stripped"
done
[ "$failed" -eq 0 ] && echo "install_check: every file in place, programs stripped"
exit $failed
