#!/usr/bin/env bash
# ./run bench: builds optimised, generates the workloads and prints, measured
# side by side in one run:
#   1. reading: `gemimg convert x.img x.pbm` against netpbm's gemtopnm and
#      FFmpeg's GEM decoder (fed the same records under an 8-word header,
#      the only one it takes);
#   2. PNG output: `gemimg convert x.img x.png` by default and with
#      --compression 9 against FFmpeg's IMG to PNG, with gemimg's PBM/PPM
#      output for scale and the sizes of the files;
#   3. writing: `gemimg convert x.pbm x.img` against netpbm's pbmtogem, with
#      the sizes of both files (pbmtogem only where it writes correctly:
#      up to 1,016 pixels wide and 32,767 high);
#   4. peak memory of writing and of reading a 65,535 by 65,535
#      black-and-white image, with a check that the round trip is exact;
#   5. the Google benchmarks of the codec and of the host's PNG writer
#      and variant reader (gemimg_bench);
# the per-file cost of a tiny file and of a batch of 2,000, PNG output on
# 1, 2 and 4 deflate threads, the sections of other parts (one line each,
# below), and then which targets were met. Every figure is printed with the
# machine it ran on, and the whole report goes to docs/benchmarks.md.
#
# Options: --runs N (timed runs per command, median taken; default 9; the
# batch of 2,000 files takes the median of 3),
# --no-memory (skip 4), --no-benchmarks (skip 5), --docs FILE (where the
# report goes; default docs/benchmarks.md), --no-docs (print only).
# GEMIMG_BASELINE=/path/to/an/older/gemimg: the batch section times it too,
# alternately with ours, and the targets say whether ours is 1.5x faster.
# Whole processes are timed; the runs of the commands compared in one row
# alternate, so that a change of machine load falls on all of them alike.
set -euo pipefail
export LC_ALL=C

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
RUNS=9
MEMORY=1
BATCH_RUNS=3 # a batch run takes seconds: fewer of them
BENCHMARKS=1
DOCS="$ROOT/docs/benchmarks.md"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --no-memory) MEMORY=0; shift ;;
    --no-benchmarks) BENCHMARKS=0; shift ;;
    --docs) DOCS="$2"; shift 2 ;;
    --no-docs) DOCS=""; shift ;;
    *) echo "usage: run_bench.sh [--runs N] [--no-memory] [--no-benchmarks] [--docs FILE | --no-docs]" >&2; exit 2 ;;
  esac
done

for tool in gemtopnm pbmtogem pngtopnm ffmpeg dd sync taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run_bench: $tool is missing (./run setup)" >&2; exit 1; }
done

# The machine the figures come from.
machine() {
  local cpu cores mem os compiler
  cpu="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
  cores="$(nproc 2>/dev/null) usable of $(nproc --all 2>/dev/null) online"
  mem="$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo 2>/dev/null)"
  os="$( (. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME") ), Linux $(uname -r)"
  compiler="$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt" 2>/dev/null)"
  compiler="$("${compiler:-c++}" --version 2>/dev/null | head -1)"
  echo "machine:  ${cpu:-unknown CPU}, $cores processors, $mem memory"
  echo "system:   $os; $compiler; build type Release (build/bench)"
  echo "peers:    $(gemtopnm --version 2>&1 | sed -n 's/.*Version: //p' | head -1), $(ffmpeg -version | head -1 | cut -d' ' -f1-3)"
  echo "load:     $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 minutes) when the run began"
}

# Everything below prints the report; run_all's output is also kept for
# docs/benchmarks.md.
WORK="$(mktemp -d /tmp/gemimg-bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

run_all() {
echo "== building optimised in $BUILD"
(cd "$ROOT" && cmake --preset bench >/dev/null &&
  cmake --build --preset bench -j"$(nproc 2>/dev/null || echo 2)" --target gemimg gemimg_bench variant_bench >/dev/null)
GEMIMG="$BUILD/gemimg"
GEN="$BUILD/gemimg_bench"


# Microseconds since the epoch, from the shell's own clock (no process).
now_us() { local t="$EPOCHREALTIME"; echo $(( ${t/./} )); }

# Writes the median of a list of microsecond times, in milliseconds.
median_ms() {
  sort -n | awk '{ a[NR] = $1 } END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
                  printf "%.2f", m / 1000 }'
}

# race NAME... : each NAME is a function run with no arguments, which
# removes its own output first (outside the clock, in NAME_prepare) and
# runs the command. One warm-up run each, then RUNS rounds in turn. Sets
# MEDIAN[NAME] in milliseconds.
declare -A MEDIAN
race() {
  local name round start end
  declare -A times=()
  for name in "$@"; do "${name}_prepare"; "$name" || { echo "run_bench: $name failed" >&2; exit 1; }; done
  for ((round = 0; round < RUNS; round++)); do
    for name in "$@"; do
      "${name}_prepare"
      start=$(now_us)
      "$name" || { echo "run_bench: $name failed" >&2; exit 1; }
      end=$(now_us)
      times[$name]+="$((end - start)) "
    done
  done
  for name in "$@"; do
    MEDIAN[$name]=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median_ms)
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.1f", b / a; else print "-" }'; }
# ratio to two places, for the targets that are a ratio of 1.
ratio_fine() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0) printf "%.2f", b / a; else print "-" }'; }

# An IMG file with the same records under an 8-word header (word 1 = 8,
# no word 8), for FFmpeg.
eight_word_copy() {
  { head -c 2 "$1"; printf '\000\010'; head -c 16 "$1" | tail -c 12; tail -c +19 "$1"; } >"$2"
}

size_of() { stat -c %s "$1"; }

# The rows of the process tables: workload, width, height.
READ_ROWS=("text 384 152" "text 1000 32000" "text 4000 4000" "text 16000 2000" "noise 1000 32000" "photo 1000 1000"
           "photo 4000 2000")
WRITE_ROWS=("text 1000 32000" "text 1000 4000" "noise 1000 32000" "text 4000 4000" "photo 1000 1000")

declare -A RESULT # target figures, for the summary
declare -A RANGE  # the range of the runs behind a target figure, where there are several

echo
machine
echo
echo "== workloads"
for row in "${READ_ROWS[@]}" "${WRITE_ROWS[@]}"; do
  read -r kind w h <<<"$row"
  base="$WORK/$kind-${w}x$h"
  [ -f "$base.pnm" ] && continue
  "$GEN" generate "$kind" "$w" "$h" >"$base.pnm"
  # The plug-in's 9-word files (eight_word_copy takes the ninth word out for
  # FFmpeg); gemimg's default would write 8 words already.
  "$GEMIMG" convert --header 9 "$base.pnm" "$base.img" >/dev/null
  eight_word_copy "$base.img" "$base.8w.img"
  echo "  $kind ${w}x$h: $(size_of "$base.pnm") bytes netpbm, $(size_of "$base.img") bytes IMG"
done

echo
echo "== reading: gemimg convert IN.img OUT.pbm/ppm, gemtopnm IN.img >OUT, ffmpeg -i IN.8w.img -f null -"
echo "   (median of $RUNS runs, milliseconds; ratio = their time / ours; floor = dd writing the output's"
echo "   bytes from the page cache with conv=fsync, the I/O that gemimg's fsync cannot avoid)"
printf '%-8s %-12s %10s | %9s | %9s %6s | %9s %6s | %7s\n' workload size "IMG bytes" gemimg gemtopnm ratio ffmpeg ratio floor
for row in "${READ_ROWS[@]}"; do
  read -r kind w h <<<"$row"
  base="$WORK/$kind-${w}x$h"
  ext=pbm; [ "$kind" = photo ] && ext=ppm
  ours_prepare() { rm -f "$WORK/out-ours.$ext"; }
  ours() { "$GEMIMG" convert "$base.img" "$WORK/out-ours.$ext" >/dev/null; }
  netpbm_prepare() { rm -f "$WORK/out-netpbm"; }
  netpbm() { gemtopnm "$base.img" >"$WORK/out-netpbm" 2>/dev/null; }
  ffmpeg_run_prepare() { :; }
  ffmpeg_run() { ffmpeg -nostdin -v error -i "$base.8w.img" -f null - </dev/null; }
  floor_prepare() { rm -f "$WORK/out-floor"; }
  floor() { dd if="$base.pnm" of="$WORK/out-floor" bs=1M conv=fsync status=none; }
  race ours netpbm ffmpeg_run floor
  cmp -s "$WORK/out-ours.$ext" "$base.pnm" || { echo "run_bench: reading $kind ${w}x$h is not exact" >&2; exit 1; }
  printf '%-8s %-12s %10s | %9s | %9s %6s | %9s %6s | %7s\n' "$kind" "${w}x$h" "$(size_of "$base.img")" \
    "${MEDIAN[ours]}" "${MEDIAN[netpbm]}" "$(ratio "${MEDIAN[ours]}" "${MEDIAN[netpbm]}")" \
    "${MEDIAN[ffmpeg_run]}" "$(ratio "${MEDIAN[ours]}" "${MEDIAN[ffmpeg_run]}")" "${MEDIAN[floor]}"
  if [ "$row" = "text 1000 32000" ]; then RESULT[read]=$(ratio "${MEDIAN[ours]}" "${MEDIAN[netpbm]}"); fi
done

echo
echo "== PNG output: gemimg convert IN.img OUT.png (default, and --compression 9), ffmpeg -i IN.8w.img OUT.png,"
echo "   and gemimg convert IN.img OUT.pbm/ppm for scale (median of $RUNS runs, milliseconds; ratio = ffmpeg's"
echo "   time / ours; sizes in bytes; z6 = the size at --compression 6, zlib's level 6, the former default)"
printf '%-8s %-12s | %8s %9s %5s | %8s %9s | %8s %9s %6s | %7s\n' workload size default bytes /z6 \
  "-c 9" bytes ffmpeg bytes ratio pnm
for row in "text 1000 32000" "text 16000 2000" "noise 1000 32000" "photo 4000 2000"; do
  read -r kind w h <<<"$row"
  base="$WORK/$kind-${w}x$h"
  ext=pbm; [ "$kind" = photo ] && ext=ppm
  png_fast_prepare() { rm -f "$WORK/png-fast.png"; }
  png_fast() { "$GEMIMG" convert "$base.img" "$WORK/png-fast.png" >/dev/null; }
  png_best_prepare() { rm -f "$WORK/png-best.png"; }
  png_best() { "$GEMIMG" convert --compression 9 "$base.img" "$WORK/png-best.png" >/dev/null; }
  png_ffmpeg_prepare() { rm -f "$WORK/png-ffmpeg.png"; }
  png_ffmpeg() { ffmpeg -nostdin -v error -i "$base.8w.img" "$WORK/png-ffmpeg.png" </dev/null; }
  pnm_prepare() { rm -f "$WORK/png-pnm.$ext"; }
  pnm() { "$GEMIMG" convert "$base.img" "$WORK/png-pnm.$ext" >/dev/null; }
  race png_fast png_best png_ffmpeg pnm
  rm -f "$WORK/png-z6.png"
  "$GEMIMG" convert --compression 6 "$base.img" "$WORK/png-z6.png" >/dev/null
  for png in fast best z6; do
    pngtopnm "$WORK/png-$png.png" 2>/dev/null | cmp -s - "$base.pnm" ||
      { echo "run_bench: the PNG of $kind ${w}x$h ($png) does not decode to its pixels" >&2; exit 1; }
  done
  growth=$(awk -v a="$(size_of "$WORK/png-fast.png")" -v b="$(size_of "$WORK/png-z6.png")" 'BEGIN { printf "%.3f", a / b }')
  printf '%-8s %-12s | %8s %9s %5s | %8s %9s | %8s %9s %6s | %7s\n' "$kind" "${w}x$h" \
    "${MEDIAN[png_fast]}" "$(size_of "$WORK/png-fast.png")" "$growth" \
    "${MEDIAN[png_best]}" "$(size_of "$WORK/png-best.png")" \
    "${MEDIAN[png_ffmpeg]}" "$(size_of "$WORK/png-ffmpeg.png")" "$(ratio "${MEDIAN[png_fast]}" "${MEDIAN[png_ffmpeg]}")" \
    "${MEDIAN[pnm]}"
  if [ "$row" = "text 1000 32000" ]; then
    RESULT[png]=$(ratio "${MEDIAN[png_fast]}" "${MEDIAN[png_ffmpeg]}")
    RESULT[pngsize]=$growth
  fi
done
rm -f "$WORK"/png-*

echo
echo "== per-file cost: a tiny file (text 384x152), whole processes, each writing its output durably"
echo "   (median of $RUNS runs, milliseconds; gemimg fsyncs its output and the folder itself; gemtopnm's"
echo "   output is made durable by sync FILE, or as durable as ours by sync FILE FOLDER, and floor = dd"
echo "   writing the same bytes with conv=fsync)"
base="$WORK/text-384x152"
tiny_pbm_prepare() { rm -f "$WORK/tiny-ours.pbm"; }
tiny_pbm() { "$GEMIMG" convert "$base.img" "$WORK/tiny-ours.pbm" >/dev/null; }
tiny_png_prepare() { rm -f "$WORK/tiny-ours.png"; }
tiny_png() { "$GEMIMG" convert "$base.img" "$WORK/tiny-ours.png" >/dev/null; }
tiny_netpbm_prepare() { rm -f "$WORK/tiny-netpbm.pbm"; }
tiny_netpbm() { gemtopnm "$base.img" >"$WORK/tiny-netpbm.pbm" 2>/dev/null; }
tiny_netpbm_sync_prepare() { rm -f "$WORK/tiny-netpbm-sync.pbm"; }
tiny_netpbm_sync() { gemtopnm "$base.img" >"$WORK/tiny-netpbm-sync.pbm" 2>/dev/null && sync "$WORK/tiny-netpbm-sync.pbm"; }
tiny_netpbm_sync2_prepare() { rm -f "$WORK/tiny-netpbm-sync2.pbm"; }
tiny_netpbm_sync2() { gemtopnm "$base.img" >"$WORK/tiny-netpbm-sync2.pbm" 2>/dev/null && sync "$WORK/tiny-netpbm-sync2.pbm" "$WORK"; }
tiny_floor_prepare() { rm -f "$WORK/tiny-floor"; }
tiny_floor() { dd if="$base.pnm" of="$WORK/tiny-floor" conv=fsync status=none; }
race tiny_pbm tiny_png tiny_netpbm tiny_netpbm_sync tiny_netpbm_sync2 tiny_floor
printf '%-38s %9s\n' "gemimg convert x.img x.pbm" "${MEDIAN[tiny_pbm]}" "gemimg convert x.img x.png" "${MEDIAN[tiny_png]}" \
  "gemtopnm x.img >x.pbm (no fsync)" "${MEDIAN[tiny_netpbm]}" "gemtopnm x.img >x.pbm; sync x.pbm" \
  "${MEDIAN[tiny_netpbm_sync]}" "gemtopnm x.img >x.pbm; sync x.pbm ." "${MEDIAN[tiny_netpbm_sync2]}" \
  "dd conv=fsync (floor)" "${MEDIAN[tiny_floor]}"
RESULT[tiny]=$(ratio_fine "${MEDIAN[tiny_pbm]}" "${MEDIAN[tiny_netpbm_sync]}")
RESULT[tiny2]=$(ratio_fine "${MEDIAN[tiny_pbm]}" "${MEDIAN[tiny_netpbm_sync2]}")

echo
echo "== batch: 2,000 tiny files (text 384x152) to PNG, gemimg convert -j N --to png -o DIR (seconds of wall,"
echo "   user and system time, the median of $BATCH_RUNS runs; ms/file = wall / 2,000; most of the system time"
echo "   is the file system's: creating 2,000 files and flushing them. fsyncs and syscalls a file from one"
echo "   run under strace -f -c at -j 1)"
mkdir -p "$WORK/batch-in"
for ((i = 0; i < 2000; i++)); do cp "$base.img" "$WORK/batch-in/t$i.img"; done
# batch_run BINARY JOBS: one timed run into a fresh folder; prints wall user system.
batch_run() {
  local bin="$1" jobs="$2"
  rm -rf "$WORK/batch-out"; mkdir "$WORK/batch-out"
  if [ "$jobs" = 0 ]; then set -- ; else set -- -j "$jobs"; fi
  /usr/bin/time -f '%e %U %S' -o "$WORK/time.txt" "$bin" convert -q "$@" --to png -o "$WORK/batch-out" "$WORK"/batch-in/*.img
  cat "$WORK/time.txt"
}
# The median of each column of lines "wall user system".
median_cols() { awk '{ for (c = 1; c <= 3; ++c) v[c, NR] = $c } END {
  for (c = 1; c <= 3; ++c) { n = 0; for (r = 1; r <= NR; ++r) a[++n] = v[c, r]
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    printf "%s%s", (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2), (c < 3 ? " " : "\n") } }'; }
# GEMIMG_BASELINE: an older gemimg to compare with, run alternately with ours.
BASELINE="${GEMIMG_BASELINE:-}"
[ -n "$BASELINE" ] && [ ! -x "$BASELINE" ] && { echo "run_bench: GEMIMG_BASELINE=$BASELINE is not a program" >&2; BASELINE=""; }
printf '%-34s %8s %8s %8s %8s\n' "" wall user system ms/file
for jobs in 1 0; do
  if [ "$jobs" = 0 ]; then label="-j (one a processor)"; else label="-j 1"; fi
  ours_times="" base_times=""
  for ((round = 0; round < BATCH_RUNS; round++)); do
    [ -n "$BASELINE" ] && base_times+="$(batch_run "$BASELINE" "$jobs")"$'\n'
    ours_times+="$(batch_run "$GEMIMG" "$jobs")"$'\n'
  done
  for who in ours base; do
    [ "$who" = base ] && [ -z "$BASELINE" ] && continue
    if [ "$who" = ours ]; then times="$ours_times"; name="gemimg $label"; else times="$base_times"; name="baseline $label"; fi
    read -r wall user sys < <(grep . <<<"$times" | median_cols)
    printf '%-34s %8s %8s %8s %8.3f\n' "$name" "$wall" "$user" "$sys" "$(awk -v w="$wall" 'BEGIN { print w / 2 }')"
    RESULT[batch_${who}_$jobs]=$wall
  done
done
if [ -n "$BASELINE" ]; then
  RESULT[batch]=$(ratio "${RESULT[batch_ours_1]}" "${RESULT[batch_base_1]}")
  echo "   baseline: $BASELINE; -j 1 ratio (baseline / ours) ${RESULT[batch]}x," \
    "-j default $(ratio "${RESULT[batch_ours_0]}" "${RESULT[batch_base_0]}")x"
else
  echo "   no baseline (GEMIMG_BASELINE=/path/to/an/older/gemimg compares one, run alternately)"
fi
if command -v strace >/dev/null; then
  for who in ours base; do
    [ "$who" = base ] && [ -z "$BASELINE" ] && continue
    bin="$GEMIMG"; [ "$who" = base ] && bin="$BASELINE"
    rm -rf "$WORK/batch-out"; mkdir "$WORK/batch-out"
    strace -f -c -o "$WORK/strace.txt" "$bin" convert -q -j 1 --to png -o "$WORK/batch-out" "$WORK"/batch-in/*.img
    awk -v who="$([ "$who" = ours ] && echo gemimg || echo baseline)" '
      $NF == "fsync" { fsyncs = $4 } $NF == "total" { calls = $4 }
      END { printf "   %s -j 1: %.2f fsyncs and %.1f syscalls a file\n", who, fsyncs / 2000, calls / 2000 }' "$WORK/strace.txt"
  done
fi
rm -rf "$WORK/batch-in" "$WORK/batch-out"

echo
echo "== deflate threads: gemimg convert IN.img OUT.png on one thread (GEMIMG_THREADS=1, on the processors"
echo "   of the 2-core run), and on 2 and 4 processors (taskset -c 0-1 and 0-3; gemimg takes a thread a"
echo "   processor it may run on) against"
echo "   ffmpeg -i IN.8w.img OUT.png (median of $RUNS runs, milliseconds; ratio = ffmpeg's time / ours;"
echo "   the three PNG files are the same bytes)"
printf '%-8s %-12s | %8s %8s %8s | %8s | %6s %6s %6s\n' workload size "1 thread" "2 cores" "4 cores" ffmpeg \
  "x1" "x2" "x4"
for row in "text 1000 32000" "text 16000 2000"; do
  read -r kind w h <<<"$row"
  base="$WORK/$kind-${w}x$h"
  thr1_prepare() { rm -f "$WORK/thr-1.png"; }
  thr1() { GEMIMG_THREADS=1 taskset -c 0-1 "$GEMIMG" convert "$base.img" "$WORK/thr-1.png" >/dev/null; }
  thr2_prepare() { rm -f "$WORK/thr-2.png"; }
  thr2() { taskset -c 0-1 "$GEMIMG" convert "$base.img" "$WORK/thr-2.png" >/dev/null; }
  thr4_prepare() { rm -f "$WORK/thr-4.png"; }
  thr4() { taskset -c 0-3 "$GEMIMG" convert "$base.img" "$WORK/thr-4.png" >/dev/null; }
  png_ffmpeg_prepare() { rm -f "$WORK/png-ffmpeg.png"; }
  png_ffmpeg() { ffmpeg -nostdin -v error -i "$base.8w.img" "$WORK/png-ffmpeg.png" </dev/null; }
  race thr1 thr2 thr4 png_ffmpeg
  cmp -s "$WORK/thr-1.png" "$WORK/thr-2.png" && cmp -s "$WORK/thr-1.png" "$WORK/thr-4.png" ||
    { echo "run_bench: the PNG of $kind ${w}x$h differs with the number of threads" >&2; exit 1; }
  printf '%-8s %-12s | %8s %8s %8s | %8s | %6s %6s %6s\n' "$kind" "${w}x$h" "${MEDIAN[thr1]}" "${MEDIAN[thr2]}" \
    "${MEDIAN[thr4]}" "${MEDIAN[png_ffmpeg]}" "$(ratio "${MEDIAN[thr1]}" "${MEDIAN[png_ffmpeg]}")" \
    "$(ratio "${MEDIAN[thr2]}" "${MEDIAN[png_ffmpeg]}")" "$(ratio "${MEDIAN[thr4]}" "${MEDIAN[png_ffmpeg]}")"
  if [ "$row" = "text 1000 32000" ]; then
    RESULT[png4]=$(ratio "${MEDIAN[thr4]}" "${MEDIAN[png_ffmpeg]}")
    RESULT[two]=$(ratio_fine "${MEDIAN[thr2]}" "${MEDIAN[thr1]}")
  fi
  rm -f "$WORK"/thr-*.png "$WORK/png-ffmpeg.png"
done

echo
echo "== 24-plane photograph to PNG: gemimg convert IN.img OUT.png against ffmpeg -i IN.img OUT.png"
echo "   (median of $RUNS runs, milliseconds; ratio = ffmpeg's time / ours; sizes in bytes)"
base="$WORK/rgb24-4000x3000"
"$BUILD/variant_bench" generate rgb24 4000 3000 >"$base.img"
"$BUILD/variant_bench" decode "$base.img" "$base.ppm"
photo_ours_prepare() { rm -f "$WORK/photo-ours.png"; }
photo_ours() { "$GEMIMG" convert "$base.img" "$WORK/photo-ours.png" >/dev/null; }
photo_ffmpeg_prepare() { rm -f "$WORK/photo-ffmpeg.png"; }
photo_ffmpeg() { ffmpeg -nostdin -v error -i "$base.img" "$WORK/photo-ffmpeg.png" </dev/null; }
race photo_ours photo_ffmpeg
pngtopnm "$WORK/photo-ours.png" 2>/dev/null | cmp -s - "$base.ppm" ||
  { echo "run_bench: the PNG of the 24-plane photograph does not decode to its pixels" >&2; exit 1; }
printf '%-12s %10s | %8s %9s | %8s %9s %6s\n' size "IMG bytes" gemimg bytes ffmpeg bytes ratio
printf '%-12s %10s | %8s %9s | %8s %9s %6s\n' 4000x3000 "$(size_of "$base.img")" "${MEDIAN[photo_ours]}" \
  "$(size_of "$WORK/photo-ours.png")" "${MEDIAN[photo_ffmpeg]}" "$(size_of "$WORK/photo-ffmpeg.png")" \
  "$(ratio "${MEDIAN[photo_ours]}" "${MEDIAN[photo_ffmpeg]}")"
RESULT[photo24]=$(ratio "${MEDIAN[photo_ours]}" "${MEDIAN[photo_ffmpeg]}")
rm -f "$base".* "$WORK"/photo-*.png

echo
echo "== writing: gemimg convert IN.pbm OUT.img, pbmtogem IN.pbm >OUT"
echo "   (median of $RUNS runs, milliseconds; ratio = their time / ours; sizes in bytes)"
printf '%-8s %-12s | %9s | %9s %6s | %10s %10s %6s\n' workload size gemimg pbmtogem ratio "our IMG" "pbmtogem" "size"
for row in "${WRITE_ROWS[@]}"; do
  read -r kind w h <<<"$row"
  base="$WORK/$kind-${w}x$h"
  ours_prepare() { rm -f "$WORK/write-ours.img"; }
  ours() { "$GEMIMG" convert "$base.pnm" "$WORK/write-ours.img" >/dev/null; }
  netpbm_prepare() { rm -f "$WORK/write-netpbm.img"; }
  netpbm() { pbmtogem "$base.pnm" >"$WORK/write-netpbm.img" 2>/dev/null; }
  if [ "$kind" = photo ] || [ "$w" -gt 1016 ] || [ "$h" -gt 32767 ]; then
    # pbmtogem takes black and white only, and corrupts or refuses the rest.
    race ours
    printf '%-8s %-12s | %9s | %9s %6s | %10s %10s %6s\n' "$kind" "${w}x$h" "${MEDIAN[ours]}" - - \
      "$(size_of "$WORK/write-ours.img")" - -
    continue
  fi
  race ours netpbm
  # By default gemimg writes the 8-word header: the 8-word copy is its file.
  cmp -s "$WORK/write-ours.img" "$base.8w.img" || { echo "run_bench: writing $kind ${w}x$h differs" >&2; exit 1; }
  printf '%-8s %-12s | %9s | %9s %6s | %10s %10s %6s\n' "$kind" "${w}x$h" "${MEDIAN[ours]}" \
    "${MEDIAN[netpbm]}" "$(ratio "${MEDIAN[ours]}" "${MEDIAN[netpbm]}")" \
    "$(size_of "$WORK/write-ours.img")" "$(size_of "$WORK/write-netpbm.img")" \
    "$(awk -v a="$(size_of "$WORK/write-ours.img")" -v b="$(size_of "$WORK/write-netpbm.img")" \
        'BEGIN { printf "%.3f", a / b }')"
  if [ "$row" = "text 1000 32000" ]; then RESULT[write]=$(ratio "${MEDIAN[ours]}" "${MEDIAN[netpbm]}"); fi
done
rm -f "$WORK"/*-*x*.*  # the workloads are done with

# The sections of other parts: one line each, the file that defines it and
# its function (run after the workloads are gone; each makes its own).
source "$ROOT/bench/variant_bench/section.sh" && variant_section
source "$ROOT/bench/loader_bench/section.sh" && loader_section
if command -v gimp-console-2.10 >/dev/null && [ -x "$BUILD/gimp-plug-ins/file-gem-img/file-gem-img" ]; then
  echo
  echo "== GIMP with the GEM IMG plug-in, a 20,000 x 30,000 black-and-white file (bench/gimp_bench.sh)"
  bash "$ROOT/bench/gimp_bench.sh" "$BUILD"
fi

# Peak resident memory (kilobytes) and wall time of a command, from GNU time.
peak_kb() { /usr/bin/time -f '%M %e' -o "$WORK/time.txt" "$@" >/dev/null; cat "$WORK/time.txt"; }

if [ "$MEMORY" = 1 ]; then
  echo
  echo "== peak memory, 65,535 x 65,535 text-like black and white (a 512 MiB PBM)"
  side=65535
  "$GEN" generate text $side $side >"$WORK/big.pbm"
  want="$(md5sum <"$WORK/big.pbm")"
  read -r write_kb write_s < <(peak_kb "$GEMIMG" convert "$WORK/big.pbm" "$WORK/big.img")
  rm -f "$WORK/big.pbm"
  read -r read_kb read_s < <(peak_kb "$GEMIMG" convert "$WORK/big.img" "$WORK/back.pbm")
  got="$(md5sum <"$WORK/back.pbm")"
  img_bytes=$(size_of "$WORK/big.img")
  rm -f "$WORK/back.pbm" "$WORK/big.img"
  [ "$want" = "$got" ] || { echo "run_bench: the 65,535 x 65,535 round trip is not exact" >&2; exit 1; }
  printf '%-34s %12s %10s\n' "" "max RSS KiB" "seconds"
  printf '%-34s %12s %10s\n' "writing (PBM to IMG, $img_bytes bytes)" "$write_kb" "$write_s"
  printf '%-34s %12s %10s\n' "reading (IMG to PBM)" "$read_kb" "$read_s"
  echo "   the round trip gives back the generated PBM exactly"
  RESULT[memory]=$(( write_kb > read_kb ? write_kb : read_kb ))
fi

if [ "$BENCHMARKS" = 1 ]; then
  echo
  echo "== Google benchmarks (gemimg_bench; bytes_per_second counts plane bytes for the IMG line routines,"
  echo "   row bytes taken in for the PNG filters and deflate, row bytes out for the variant reader:"
  echo "   one palette index a pixel for 8 planes, R, G, B for 24)"
  # The targets' cases (the variant reader, ImgDecodeLine on text 1000 x
  # 32000) from five runs: the median, and the range beside it, not one run.
  TARGET_CASES='BM_VariantReader|BM_ImgDecodeLine/kind:0/width:1000/height:32000$'
  "$GEN" --benchmark_min_time=0.2 --benchmark_filter="-($TARGET_CASES)" \
    --benchmark_out="$WORK/bench.json" --benchmark_out_format=json \
    2>/dev/null | grep -E '^(BM_|Benchmark|-)'
  "$GEN" --benchmark_min_time=0.2 --benchmark_filter="$TARGET_CASES" --benchmark_repetitions=5 \
    --benchmark_out="$WORK/targets.json" --benchmark_out_format=json \
    2>/dev/null | grep -E '^BM_' | grep -v -E '_(mean|stddev|cv) '
  # target_runs NAME: the median of the runs of case NAME (not the
  # aggregates, whose names go on) in GB/s, then their range.
  target_runs() {
    awk -v name="\"$1\"" '
      /"name": / { found = ($0 ~ "\"name\": " name ",") }
      found && /"bytes_per_second"/ { gsub(/[^0-9.e+]/, "", $2); v[n++] = $2 / 1e9 }
      END {
        if (n == 0) exit
        for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        printf "%.2f %.2f-%.2f\n", n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v[0], v[n - 1]
      }' "$WORK/targets.json"
  }
  read -r RESULT[decode] RANGE[decode] < <(target_runs "BM_ImgDecodeLine/kind:0/width:1000/height:32000")
  for planes in 8 24; do
    read -r RESULT[variant$planes] RANGE[variant$planes] < <(target_runs "BM_VariantReader/planes:$planes")
  done
fi

echo
echo "== targets"
verdict() { awk -v v="$1" -v t="$2" -v dir="$3" 'BEGIN { if (v == "") print "not measured";
  else if ((dir == "min" && v + 0 >= t) || (dir == "max" && v + 0 < t)) print "met"; else print "NOT met" }'; }
echo "reading text 1000x32000 >= 10x gemtopnm:   ${RESULT[read]:-}x, $(verdict "${RESULT[read]:-}" 10 min)"
echo "writing text 1000x32000 >= 10x pbmtogem:   ${RESULT[write]:-}x, $(verdict "${RESULT[write]:-}" 10 min)"
echo "IMG to PNG text 1000x32000 >= 10x ffmpeg: ${RESULT[png]:-}x, $(verdict "${RESULT[png]:-}" 10 min)"
echo "its PNG <= 1.08 x zlib level 6's size:     ${RESULT[pngsize]:-}, $(verdict "${RESULT[pngsize]:-}" 1.0801 max)"
echo "peak memory 65535x65535 < 16 MiB:          ${RESULT[memory]:-} KiB, $(verdict "${RESULT[memory]:-}" 16384 max)"
echo "ImgDecodeLine text >= 2 GB/s:              ${RESULT[decode]:-} GB/s (runs ${RANGE[decode]:-}), $(verdict "${RESULT[decode]:-}" 2 min)"
echo "tiny file to PBM <= gemtopnm + fsync:      ${RESULT[tiny]:-}x, $(verdict "${RESULT[tiny]:-}" 1 min)"
echo "  the same, its folder fsynced as ours is:  ${RESULT[tiny2]:-}x, $(verdict "${RESULT[tiny2]:-}" 1 min)"
echo "batch of 2,000 tiny files >= 1.5x faster than the baseline: ${RESULT[batch]:-}x, $(verdict "${RESULT[batch]:-}" 1.5 min)"
echo "24-plane 4000x3000 to PNG >= 5x ffmpeg:    ${RESULT[photo24]:-}x, $(verdict "${RESULT[photo24]:-}" 5 min)"
echo "text 1000x32000 to PNG, 4 cores >= 40x ffmpeg: ${RESULT[png4]:-}x, $(verdict "${RESULT[png4]:-}" 40 min)"
echo "2 cores no slower than 1 thread (time ratio 1 / 2): ${RESULT[two]:-}, $(verdict "${RESULT[two]:-}" 1 min)"
echo "variant reader 8-plane >= 2 GB/s (indices out): ${RESULT[variant8]:-} GB/s (runs ${RANGE[variant8]:-}), $(verdict "${RESULT[variant8]:-}" 2 min)"
echo "variant reader 24-plane >= 2 GB/s (RGB out):    ${RESULT[variant24]:-} GB/s (runs ${RANGE[variant24]:-}), $(verdict "${RESULT[variant24]:-}" 2 min)"
}

run_all | tee "$WORK/report.txt"

if [ -n "$DOCS" ]; then
  {
    echo "# Benchmarks"
    echo
    echo "Written by \`./run bench\` (bench/run_bench.sh) on $(date -u '+%Y-%m-%d %H:%M UTC'); do not edit by hand,"
    echo "run it again. Whole processes are timed, the commands compared in one row alternate, and each"
    echo "figure is the median of the runs stated. On a shared or busy machine the figures are noisy:"
    echo "compare the ratios of one run rather than figures of different runs."
    echo
    echo '```'
    cat "$WORK/report.txt"
    echo '```'
  } >"$DOCS"
  echo "run_bench: the report is in ${DOCS#"$ROOT"/}"
fi
