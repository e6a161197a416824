# Sourced by run_bench.sh (after its race helpers): the host's variant
# reader against FFmpeg on an 8-plane XIMG and a 24-plane file, whole
# processes, both writing what they decode (ours a PPM, FFmpeg raw RGB).
# Each decode is first checked against FFmpeg's, byte for byte.
variant_section() {
  local vb="$BUILD/variant_bench" kind w h base
  echo
  echo "== variant reader: variant_bench decode IN.img OUT.ppm, ffmpeg -i IN.img -f rawvideo -pix_fmt rgb24 OUT"
  echo "   (median of $RUNS runs, milliseconds; ratio = their time / ours)"
  printf '%-8s %-12s %10s | %9s | %9s %6s\n' file size "IMG bytes" ours ffmpeg ratio
  for row in "ximg8 2000 2000" "ximg8 4000 1000" "rgb24 2000 2000" "rgb24 1008 4000"; do
    read -r kind w h <<<"$row"
    base="$WORK/variant-$kind-${w}x$h"
    "$vb" generate "$kind" "$w" "$h" >"$base.img"
    "$vb" decode "$base.img" "$base.ours.ppm"
    ffmpeg -nostdin -v error -y -i "$base.img" -f rawvideo -pix_fmt rgb24 "$base.ff.rgb" </dev/null
    tail -c "$(( w * h * 3 ))" "$base.ours.ppm" | cmp -s - "$base.ff.rgb" ||
      { echo "run_bench: the variant reader and FFmpeg differ on $kind ${w}x$h" >&2; exit 1; }
    ours_prepare() { rm -f "$base.ours.ppm"; }
    ours() { "$vb" decode "$base.img" "$base.ours.ppm"; }
    ffmpeg_run_prepare() { rm -f "$base.ff.rgb"; }
    ffmpeg_run() { ffmpeg -nostdin -v error -y -i "$base.img" -f rawvideo -pix_fmt rgb24 "$base.ff.rgb" </dev/null; }
    race ours ffmpeg_run
    printf '%-8s %-12s %10s | %9s | %9s %6s\n' "$kind" "${w}x$h" "$(size_of "$base.img")" \
      "${MEDIAN[ours]}" "${MEDIAN[ffmpeg_run]}" "$(ratio "${MEDIAN[ours]}" "${MEDIAN[ffmpeg_run]}")"
    rm -f "$base".*
  done
}
