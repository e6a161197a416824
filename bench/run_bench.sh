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
#   5. the Google benchmarks of the codec (gemimg_bench);
# and then which targets were met.
#
# Options: --runs N (timed runs per command, median taken; default 9),
# --no-memory (skip 4), --no-benchmarks (skip 5).
# Whole processes are timed; the runs of the commands compared in one row
# alternate, so that a change of machine load falls on all of them alike.
set -euo pipefail
export LC_ALL=C

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/bench"
RUNS=9
MEMORY=1
BENCHMARKS=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) RUNS="$2"; shift 2 ;;
    --no-memory) MEMORY=0; shift ;;
    --no-benchmarks) BENCHMARKS=0; shift ;;
    *) echo "usage: run_bench.sh [--runs N] [--no-memory] [--no-benchmarks]" >&2; exit 2 ;;
  esac
done

for tool in gemtopnm pbmtogem pngtopnm ffmpeg /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run_bench: $tool is missing (./run setup)" >&2; exit 1; }
done

echo "== building optimised in $BUILD"
(cd "$ROOT" && cmake --preset bench >/dev/null &&
  cmake --build --preset bench -j"$(nproc 2>/dev/null || echo 2)" --target gemimg gemimg_bench variant_bench >/dev/null)
GEMIMG="$BUILD/gemimg"
GEN="$BUILD/gemimg_bench"

WORK="$(mktemp -d /tmp/gemimg-bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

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

# An IMG file with the same records under an 8-word header (word 1 = 8,
# no word 8), for FFmpeg.
eight_word_copy() {
  { head -c 2 "$1"; printf '\000\010'; head -c 16 "$1" | tail -c 12; tail -c +19 "$1"; } >"$2"
}

size_of() { stat -c %s "$1"; }

# The rows of the process tables: workload, width, height.
READ_ROWS=("text 1000 32000" "text 4000 4000" "text 16000 2000" "noise 1000 32000" "photo 1000 1000"
           "photo 4000 2000")
WRITE_ROWS=("text 1000 32000" "text 1000 4000" "noise 1000 32000" "text 4000 4000" "photo 1000 1000")

declare -A RESULT # target figures, for the summary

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
echo "   (median of $RUNS runs, milliseconds; ratio = their time / ours)"
printf '%-8s %-12s %10s | %9s | %9s %6s | %9s %6s\n' workload size "IMG bytes" gemimg gemtopnm ratio ffmpeg ratio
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
  race ours netpbm ffmpeg_run
  cmp -s "$WORK/out-ours.$ext" "$base.pnm" || { echo "run_bench: reading $kind ${w}x$h is not exact" >&2; exit 1; }
  printf '%-8s %-12s %10s | %9s | %9s %6s | %9s %6s\n' "$kind" "${w}x$h" "$(size_of "$base.img")" \
    "${MEDIAN[ours]}" "${MEDIAN[netpbm]}" "$(ratio "${MEDIAN[ours]}" "${MEDIAN[netpbm]}")" \
    "${MEDIAN[ffmpeg_run]}" "$(ratio "${MEDIAN[ours]}" "${MEDIAN[ffmpeg_run]}")"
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
  cmp -s "$WORK/write-ours.img" "$base.img" || { echo "run_bench: writing $kind ${w}x$h differs" >&2; exit 1; }
  printf '%-8s %-12s | %9s | %9s %6s | %10s %10s %6s\n' "$kind" "${w}x$h" "${MEDIAN[ours]}" \
    "${MEDIAN[netpbm]}" "$(ratio "${MEDIAN[ours]}" "${MEDIAN[netpbm]}")" \
    "$(size_of "$WORK/write-ours.img")" "$(size_of "$WORK/write-netpbm.img")" \
    "$(awk -v a="$(size_of "$WORK/write-ours.img")" -v b="$(size_of "$WORK/write-netpbm.img")" \
        'BEGIN { printf "%.3f", a / b }')"
  if [ "$row" = "text 1000 32000" ]; then RESULT[write]=$(ratio "${MEDIAN[ours]}" "${MEDIAN[netpbm]}"); fi
done
rm -f "$WORK"/*-*x*.*  # the workloads are done with

source "$ROOT/bench/variant_bench/section.sh"
variant_section
source "$ROOT/bench/loader_bench/section.sh" && loader_section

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
  echo "== Google benchmarks (gemimg_bench; bytes_per_second counts plane bytes)"
  "$GEN" --benchmark_min_time=0.2 --benchmark_out="$WORK/bench.json" --benchmark_out_format=json \
    2>/dev/null | grep -E '^(BM_|Benchmark|-)'
  RESULT[decode]=$(awk '
    /"name": "BM_ImgDecodeLine\/kind:0\/width:1000\/height:32000"/ { found = 1 }
    found && /"bytes_per_second"/ { gsub(/[^0-9.e+]/, "", $2); printf "%.2f", $2 / 1e9; exit }
  ' "$WORK/bench.json")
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
echo "ImgDecodeLine text >= 1 GB/s:              ${RESULT[decode]:-} GB/s, $(verdict "${RESULT[decode]:-}" 1 min)"
