#!/usr/bin/env bash
# GIMP with the GEM IMG plug-in on a large file: a 20,000 x 30,000 black
# and white scan (the tiger sample tiled, 65 MB of records), opened,
# previewed and exported again, each in its own headless GIMP run, timed
# with its peak memory:
#
#   bench/gimp_bench.sh [BUILD_DIR]     (default build/native)
#
# "gimp" is the whole run and gimp-console's peak (which holds the image),
# "plug-in" the plug-in's own process; GIMP's start and quit alone is the
# first line, for the difference. A throw-away profile, started once before
# the runs so that GIMP's query of its plug-ins is not timed.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build/native}" && pwd)"
GEMIMG="$BUILD/gemimg"
PLUGIN="$BUILD/gimp-plug-ins/file-gem-img/file-gem-img"
for tool in gimp-console-2.10 pnmtile /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "gimp_bench: $tool is missing (./run setup installs it)" >&2; exit 1; }
done
[ -x "$PLUGIN" ] && [ -x "$GEMIMG" ] ||
  { echo "gimp_bench: $BUILD has no gemimg or no GIMP plug-in (libgimp2.0-dev)" >&2; exit 1; }

WORK="$(mktemp -d "${TMPDIR:-/tmp}/gimp-bench.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
"$GEMIMG" convert "$ROOT/samples/tiger.img" tiger.pbm >/dev/null
pnmtile 20000 30000 tiger.pbm > big.pbm
"$GEMIMG" convert --header 8 big.pbm big.img >/dev/null
rm big.pbm

# The plug-in behind a wrapper that measures it (GIMP runs whatever the
# plug-in's folder holds). Its peak is sampled, VmRSS every 20 ms (the
# kernel's own high-water mark of a plug-in starts at GIMP's size, since
# GIMP forks it), twice: over the whole run, whose peak is gegl_init's
# (about 360 MB for a moment, in any program that starts GEGL: babl's
# tables), and over the work after it, from the first sample below half
# that peak.
mkdir -p plug-ins/file-gem-img
cat > plug-ins/file-gem-img/file-gem-img <<'WRAPPER'
#!/bin/sh
start=$(date +%s.%N)
"$GEMGIMP_PLUGIN" "$@" &
pid=$!
max=0 settled=0 work=0
while [ -r /proc/$pid/status ] && ! grep -q '^State:.*Z' /proc/$pid/status; do
  rss=$(awk '/^VmRSS/ { print $2 }' /proc/$pid/status 2>/dev/null)
  if [ -n "$rss" ]; then
    [ "$rss" -gt "$max" ] && max=$rss
    [ "$settled" = 0 ] && [ $((rss * 2)) -lt "$max" ] && settled=1
    [ "$settled" = 1 ] && [ "$rss" -gt "$work" ] && work=$rss
  fi
  sleep 0.02
done
wait $pid
rc=$?
echo "$start $(date +%s.%N) $max $work" >> "$GEMGIMP_TIMES"
exit $rc
WRAPPER
chmod +x plug-ins/file-gem-img/file-gem-img
export GEMGIMP_PLUGIN="$PLUGIN" GEMGIMP_TIMES="$WORK/plugin.times"
export GIMP2_DIRECTORY="$WORK/profile" XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$GIMP2_DIRECTORY"/{brushes,dynamics,fonts,gradients,palettes,patterns,tool-presets,plug-ins,scripts}
echo "(plug-in-path \"$WORK/plug-ins:\${gimp_plug_in_dir}/plug-ins\")" > "$GIMP2_DIRECTORY/gimprc"
gimp-console-2.10 -i -d -f -b '(gimp-quit 0)' >/dev/null 2>&1

run() { # LABEL SCHEME
  : > plugin.times
  /usr/bin/time -o gimp.times -f '%e %M' gimp-console-2.10 -i -d -f -b "$2" -b '(gimp-quit 0)' >gimp.out 2>&1 ||
    { echo "gimp_bench: $1 failed" >&2; cat gimp.out >&2; exit 1; }
  if grep -q "execution error" gimp.out; then echo "gimp_bench: $1 failed" >&2; cat gimp.out >&2; exit 1; fi
  local seconds kb plugin="-"
  read -r seconds kb < gimp.times
  if [ -s plugin.times ]; then
    plugin="$(awk '{ s += $2 - $1; if ($3 > m) m = $3; if ($4 > w) w = $4 }
      END { printf "%.2f s, %d MB peak, %d MB after gegl_init", s, m / 1024, w / 1024 }' plugin.times)"
  fi
  printf '%-36s gimp %6.2f s, %5d MB peak   plug-in %s\n' "$1" "$seconds" "$((kb / 1024))" "$plugin"
}

echo "GIMP $(gimp-console-2.10 --version | awk '{ print $NF }'), a $(du -m big.img | cut -f1) MB file of 20000 x 30000 pixels, 1 plane"
run "GIMP alone (start, quit)" '(gimp-quit 0)'
run "open (file-gem-img-load)" \
  "(file-gem-img-load RUN-NONINTERACTIVE \"$WORK/big.img\" \"big.img\")"
run "preview (file-gem-img-load-thumb)" \
  "(file-gem-img-load-thumb \"$WORK/big.img\" 256)"
run "open, then export (the default form)" \
  "(let ((img (car (file-gem-img-load RUN-NONINTERACTIVE \"$WORK/big.img\" \"big.img\")))) (file-gem-img-save RUN-NONINTERACTIVE img (car (gimp-image-get-active-drawable img)) \"$WORK/out.img\" \"out.img\" 0 0))"
if cmp -s big.img out.img; then echo "the export is the file opened, byte for byte"
else echo "the export differs from the file opened ($(stat -c %s out.img) bytes)"; fi
