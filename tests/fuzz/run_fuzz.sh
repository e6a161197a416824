#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) with libFuzzer, ASan
# and UBSan, from a clang build in build/fuzz. Corpora grow in
# build/fuzz/corpus/<target> (seeded from tests/fuzz/seeds and, for the
# reader, the shared corpus of real files); new crash inputs are kept in
# tests/fuzz/crashes/<target>/. FUZZ_JOBS sets the worker processes of each
# target (default: half the cores). Prints the executions of each target;
# exits non-zero when a target found a crash.
set -uo pipefail
SECONDS_EACH="${1:-60}"
source "$(dirname "${BASH_SOURCE[0]}")/build_targets.sh"
CORPUS_REAL="$ROOT/../shared/corpus/real"
JOBS="${FUZZ_JOBS:-$(( cores > 2 ? cores / 2 : 1 ))}"
status=0
for target in "${targets[@]}"; do
  corpus="$BUILD/corpus/$target"
  crashes="$ROOT/tests/fuzz/crashes/$target"
  mkdir -p "$corpus" "$crashes"
  seeds=("$ROOT/tests/fuzz/seeds/$target")
  case "$target" in read_fuzz | variant_read_fuzz) [ -d "$CORPUS_REAL" ] && seeds+=("$CORPUS_REAL") ;; esac
  before="$(ls "$crashes" | wc -l)"
  log="$BUILD/$target.log"
  "$BUILD/$target" -fork="$JOBS" -ignore_crashes=1 -max_total_time="$SECONDS_EACH" -timeout=20 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "${seeds[@]}" >"$log" 2>&1
  runs="$(grep -E '^#[0-9]+' "$log" | tail -1 | sed -E 's/^#([0-9]+).*/\1/')"
  after="$(ls "$crashes" | wc -l)"
  new=$((after - before))
  printf '%-14s %12s executions in %ss, %d new crash inputs\n' "$target" "${runs:-0}" \
    "$SECONDS_EACH" "$new"
  [ "$new" -eq 0 ] || status=1
done
exit $status
