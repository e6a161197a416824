#!/usr/bin/env bash
# The Windows release zip: lists its contents, which must be exactly the
# plug-in, our VX32MISC.dll, gemimg.exe, README.txt and LICENSE.txt in one
# folder; the three binaries stripped, and the plug-in's export and import
# tables as a host sees them (pe_check.sh).
set -uo pipefail
zip="${1:?usage: zip_check.sh ZIP OBJDUMP}"
objdump="${2:?usage: zip_check.sh ZIP OBJDUMP}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/gemimg-zip.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ -f "$zip" ] || { echo "zip_check: no $zip (build the release_zip target)"; exit 1; }
folder="$(basename "$zip" .zip)"
listing="$(cmake -E tar tf "$zip" | sed 's|/$||' | sort)"
echo "$zip:"; sed 's/^/  /' <<<"$listing"
want="$(printf '%s\n' "$folder" "$folder"/{LICENSE.txt,README.txt,VX32MISC.dll,VX32TIMG.fio,gemimg.exe} | sort)"
# Some archivers list the folder itself, some do not.
[ "$(grep -vx "$folder" <<<"$listing")" = "$(grep -vx "$folder" <<<"$want")" ] ||
  fail "expected exactly: $(tr '\n' ' ' <<<"$want")"

(cd "$work" && cmake -E tar xf "$zip") || { echo "zip_check: cannot unpack $zip"; exit 1; }
for binary in VX32TIMG.fio VX32MISC.dll gemimg.exe; do
  file="$work/$folder/$binary"
  [ -f "$file" ] || continue
  "$objdump" -t "$file" | grep -q '^no symbols' || fail "$binary is not stripped"
done
grep -q "never replace it with ours" "$work/$folder/README.txt" ||
  fail "README.txt does not warn against replacing a host's VX32MISC.dll"
grep -q $'\r$' "$work/$folder/README.txt" || fail "README.txt lacks Windows line ends"
bash "$here/pe_check.sh" "$work/$folder/VX32TIMG.fio" || failed=1
[ "$failed" -eq 0 ] && echo "zip_check: contents as listed, binaries stripped"
exit $failed
