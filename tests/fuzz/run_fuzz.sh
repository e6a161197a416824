#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) with libFuzzer, ASan
# and UBSan, from the clang build in build/fuzz (preset fuzz): the targets
# are the ones the fuzz tree builds (the FUZZ_TARGETS of
# tests/fuzz/CMakeLists.txt, which the configure lists in
# build/fuzz/fuzz_targets.txt), so none can be left out. Memory is bounded:
# an input that makes a target hold more than FUZZ_RSS_MB (default 2048) or
# ask for more than FUZZ_MALLOC_MB at once (default 1024) is a crash. Corpora grow
# in build/fuzz/corpus/<target> (seeded from tests/fuzz/seeds and, for the
# reader, the shared corpus of real files); new crash inputs are kept in
# tests/fuzz/crashes/<target>/. FUZZ_JOBS sets the worker processes of each
# target (default: half the cores). Prints the executions of each target;
# exits non-zero when a target found a crash.
set -uo pipefail
SECONDS_EACH="${1:-60}"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$ROOT/build/fuzz"
cores="$(nproc 2>/dev/null || echo 2)"
(cd "$ROOT" && cmake --preset fuzz >/dev/null) || exit 1
mapfile -t targets < "$BUILD/fuzz_targets.txt"
[ ${#targets[@]} -gt 0 ] || { echo "run_fuzz: no targets in $BUILD/fuzz_targets.txt" >&2; exit 1; }
(cd "$ROOT" && cmake --build --preset fuzz -j"$cores" --target "${targets[@]}" >/dev/null) || exit 1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
CORPUS_REAL="$(sed -n 's/^GEMIMG_CORPUS_DIR:PATH=//p' "$BUILD/CMakeCache.txt")"
JOBS="${FUZZ_JOBS:-$(( cores > 2 ? cores / 2 : 1 ))}"
status=0
for target in "${targets[@]}"; do
  corpus="$BUILD/corpus/$target"
  crashes="$ROOT/tests/fuzz/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  seeds=("$ROOT/tests/fuzz/seeds/$target")
  case "$target" in read_fuzz | variant_read_fuzz | pixbuf_fuzz) [ -d "$CORPUS_REAL" ] && seeds+=("$CORPUS_REAL") ;; esac
  before="$(ls "$crashes" | wc -l)"
  log="$BUILD/$target.log"
  "$BUILD/$target" -fork="$JOBS" -ignore_crashes=1 -max_total_time="$SECONDS_EACH" -timeout=20 \
    -rss_limit_mb="${FUZZ_RSS_MB:-2048}" -malloc_limit_mb="${FUZZ_MALLOC_MB:-1024}" \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$log" 2>&1
  runs="$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -E 's/^#([0-9]+).*/\1/')"
  after="$(ls "$crashes" | wc -l)"
  new=$((after - before))
  printf '%-18s %12s executions in %ss, %d new crash inputs\n' "$target" "${runs:-0}" \
    "$SECONDS_EACH" "$new"
  [ "$new" -eq 0 ] || status=1
done
exit $status
