#!/usr/bin/env bash
# Makes the folder the README's tour runs in (./run demo makes out/tour):
#   samples/make_tour.sh DIR
# The samples it uses, a file cut short, one with bytes after its image,
# a grey ramp, a picture of 200 colours, the header of a variant no reader
# here takes, and a small tree of "old disks" with one damaged file.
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
awk 'BEGIN { print "P3"; print 20, 10; print 255                 # 200 colours, all distinct
  for (y = 0; y < 10; y++) for (x = 0; x < 20; x++) print x * 12, y * 25, 100 }' > colours.ppm
# XIMG with 12 planes: 11 header words, no palette.
printf '\000\001\000\013\000\014\000\002\000\125\000\125\000\010\000\001XIMG\000\000' > x12.img
cp "$here/bars-bw.img" "$here/grafprog.img" "$here/hatch-bw.img" old-disks/disk1/
cp "$here/plaid-16.img" "$here/stripes-16.img" "$here/tiger.img" cut.img old-disks/disk2/
