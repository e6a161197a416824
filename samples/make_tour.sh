#!/usr/bin/env bash
# Makes the folder the README's tour runs in (./run demo makes out/tour):
#   samples/make_tour.sh DIR
# The samples it uses, a file cut short, one with bytes after its image,
# a grey ramp, and a small tree of "old disks" with one damaged file.
set -euo pipefail
dir="${1:?usage: make_tour.sh DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rm -rf "$dir"
mkdir -p "$dir/old-disks/disk1" "$dir/old-disks/disk2"
cd "$dir"
cp "$here/tiger.img" "$here/plaid-16.img" .
head -c 3000 tiger.img > cut.img                   # ends in the middle of line 65
{ cat tiger.img; printf '\032\032'; } > tail.img   # two bytes (^Z) after the image
awk 'BEGIN { print "P2"; print 64, 16; print 255; for (y = 0; y < 16; y++) { line = ""
  for (x = 0; x < 64; x++) line = line " " int(x * 255 / 63); print line } }' > ramp.pgm
cp "$here/bars-bw.img" "$here/grafprog.img" "$here/hatch-bw.img" old-disks/disk1/
cp "$here/plaid-16.img" "$here/stripes-16.img" "$here/tiger.img" cut.img old-disks/disk2/
