#!/usr/bin/env bash
# The image/x-gem type with the real tools: a database built by
# update-mime-database from the system's definitions plus ours, and queried
# through GIO (what GTK file managers, gdk-pixbuf and xdg-mime on a GNOME
# desktop use). GEM files are recognised by their contents, with any name or
# none; disk images named .img keep the type they have without our
# definition, and so do files whose headers come near ours.
source "$(dirname "$0")/lib/desktop.bash"
need update-mime-database gio xdg-mime xxd mkfs.fat mkfs.ext4 sfdisk xorriso
DEFINITION="$SRC/desktop/gemimg.xml"
[ -f /usr/share/mime/packages/freedesktop.org.xml ] || skip "no shared-mime-info definitions in /usr/share/mime"

# Ours alone: the definition is read without a complaint.
mime_db "$WORK/alone" "$DEFINITION" &&
  if [ -s "$WORK/update-mime.err" ]; then fail "update-mime-database complains"; sed 's/^/  | /' "$WORK/update-mime.err"
  else pass "update-mime-database reads the definition quietly"; fi

# As installed: among every definition of the system. And the system alone,
# to know what a file is without us.
mime_db "$WORK/with" /usr/share/mime/packages/*.xml "$DEFINITION"
mime_db "$WORK/without" /usr/share/mime/packages/*.xml
WITH="$WORK/with" WITHOUT="$WORK/without"

expect_type() { # DATA_DIRS FILE TYPE DESCRIPTION
  local got; got="$(content_type "$1" "$2")"
  if [ "$got" = "$3" ]; then pass "$4"; else fail "$4: $(basename "$2") is '$got', expected '$3'"; fi
}

# Every real and sample GEM file, by its name, by a DOS-style name and
# with no name to go by.
mkdir gem
gem_files=("$SRC"/samples/*.img)
if [ -d "$CORPUS" ]; then gem_files+=("$CORPUS"/*.img); else echo "note: no corpus at $CORPUS, samples only"; fi
wrong=()
for file in "${gem_files[@]}"; do
  base="$(basename "$file" .img)"
  for name in "$base.img" "$base.IMG" "$base"; do
    cp "$file" "gem/$name"
    [ "$(content_type "$WITH" "gem/$name")" = image/x-gem ] || wrong+=("$name: $(content_type "$WITH" "gem/$name")")
  done
done
if [ ${#wrong[@]} -eq 0 ]; then pass "all ${#gem_files[@]} GEM files are image/x-gem with .img, .IMG and no name"
else fail "GEM files not taken for image/x-gem:"; printf '  | %s\n' "${wrong[@]}"; fi
# What a file manager shows: the comment (from the per-type file the
# database holds) and the generic image icon.
expect_text "$WITH/mime/image/x-gem.xml" "<comment>GEM IMG image</comment>" "the type's comment"
got="$(XDG_DATA_DIRS="$WITH" gio info -a standard::icon gem/tiger | sed -n 's/^ *standard::icon: //p')"
case "$got" in *image-x-generic*) pass "the generic image icon" ;; *) fail "icons are '$got'" ;; esac

# xdg-mime asks GIO on a GNOME desktop (elsewhere it asks file(1), which
# knows nothing of the shared database).
for name in tiger tiger.img; do
  got="$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_DIRS="$WITH" xdg-mime query filetype "gem/$name")"
  [ "$got" = image/x-gem ] && pass "xdg-mime query filetype $name" || fail "xdg-mime query filetype $name: '$got'"
done

# Headers at the edges of the rule (words: version, header length, planes,
# pattern length, then pixel and image sizes), and the starts of files that
# are not GEM images. The rest of each file is zeros.
HEADERS=(
  "gem 0001000800010002 00480048 00100010 smallest header, version 1"
  "gem 0002030b00080002 00560056 00d900c8 version 2, a 256-colour XIMG header"
  "gem 0003000e000f0001 01160116 01e00190 version 3, TIMG high colour"
  "gem 0001001200010001 01160116 01e901a2 header of 18 words, which font metrics claim"
  "gem 000103ff003f000f 00010001 00010001 largest header, planes and pattern the rule takes"
  "not 0000000800010002 00480048 00100010 version 0"
  "not 0004000800010002 00480048 00100010 version 4"
  "not 0101000800010002 00480048 00100010 version 257"
  "not 0001000700010002 00480048 00100010 header of 7 words"
  "not 0001040000010002 00480048 00100010 header of 1024 words"
  "not 0001000800400002 00480048 00100010 64 planes"
  "not 0001000800010010 00480048 00100010 pattern of 16 bytes"
  "not 0001000000000000 00000000 00000000 a file of one GEM version word"
  "not 00010000000c0080 00030040 636d6170 TrueType font"
  "not 012c001100000007 00010011 00000000 TeX font metrics"
  "not eb3c906d6b66732e 66617400 02010100 FAT boot sector"
  "not e91b014d53444f53 352e3000 02010100 FAT boot sector with a near jump"
  "not 33c08ed0bc007c8e c08ed8be 007cbf00 MBR boot code"
  "not eb63900000000000 00000000 00000000 GRUB's MBR"
  "not 0000000000000000 00000000 00000000 zeros"
)
for row in "${HEADERS[@]}"; do
  read -r kind w1 w2 w3 what <<<"$row"
  { printf '%s%s%s' "$w1" "$w2" "$w3" | xxd -r -p; head -c 496 /dev/zero; } > header
  cp header header.img
  for name in header.img header; do
    if [ "$kind" = gem ]; then expect_type "$WITH" "$name" image/x-gem "$what ($name)"
    else expect_type "$WITH" "$name" "$(content_type "$WITHOUT" "$name")" "$what ($name) keeps its type"; fi
  done
  rm -f header header.img
done

# Disk images as the tools make them.
mkdir disks && cd disks
mkfs.fat -C fat12.img 1440 >/dev/null
mkfs.fat -F 32 -C fat32.img 33000 >/dev/null 2>&1 # (warns of few clusters)
truncate -s 1M mbr.img && printf 'label: dos\n,,83\n' | sfdisk -q mbr.img
truncate -s 1M gpt.img && printf 'label: gpt\n,,L\n' | sfdisk -q gpt.img
truncate -s 2M ext4.img && mkfs.ext4 -q -F ext4.img
mkdir tree && echo hello > tree/hello.txt && xorriso -as mkisofs -quiet -o iso.img tree 2>/dev/null
truncate -s 64K zero.img
cd ..
for image in disks/*.img; do
  [ -s "$image" ] || { fail "$image was not made"; continue; }
  cp "$image" "${image%.img}"
  for name in "$image" "${image%.img}"; do
    want="$(content_type "$WITHOUT" "$name")"
    [ "$want" != image/x-gem ] || fail "$name is image/x-gem without our definition"
    expect_type "$WITH" "$name" "$want" "$(basename "$name") stays $want"
  done
done
expect_type "$WITH" disks/fat12.img application/x-raw-disk-image "a FAT floppy image named .img is a raw disk image"
got="$(XDG_CURRENT_DESKTOP=GNOME XDG_DATA_DIRS="$WITH" xdg-mime query filetype disks/fat12.img)"
[ "$got" = application/x-raw-disk-image ] && pass "xdg-mime query filetype fat12.img" || fail "xdg-mime query filetype fat12.img: '$got'"

# The thumbnailer entry is for this very type.
expect_text "$SRC/desktop/gemimg.thumbnailer" "MimeType=image/x-gem;" "the thumbnailer entry names image/x-gem"
finish
