#!/usr/bin/env bash
# The short fuzzing pass of ./run test: every regression input under
# tests/fuzz/regressions/<target>/ and every seed replayed, then each target
# fuzzed for a few seconds (FUZZ_SHORT_SECONDS, default 12) from its seeds.
# Any crash, leak or sanitizer report fails the pass; a new crash input is
# kept in tests/fuzz/crashes/<target>/.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${FUZZ_BUILD:-$ROOT/build/fuzz}"
EACH="${FUZZ_SHORT_SECONDS:-12}"
cores="$(nproc 2>/dev/null || echo 2)"

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGEMIMG_SANITIZE=ON -DGEMIMG_FUZZ=ON -DGEMIMG_TESTS=OFF >/dev/null || exit 1
fi
targets=()
for source in "$ROOT"/tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build "$BUILD" -j"$cores" --target "${targets[@]}" >/dev/null || exit 1

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
work="$(mktemp -d /tmp/gemimg-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failed=()
for target in "${targets[@]}"; do
  inputs=()
  for dir in "$ROOT/tests/fuzz/regressions/$target" "$ROOT/tests/fuzz/seeds/$target"; do
    [ -d "$dir" ] || continue
    while IFS= read -r -d '' file; do inputs+=("$file"); done < <(find "$dir" -type f -print0 | sort -z)
  done
  if [ ${#inputs[@]} -gt 0 ] && ! "$BUILD/$target" "${inputs[@]}" >"$work/$target.replay.log" 2>&1; then
    echo "$target: a kept input fails:"; grep -E 'check failed|ERROR|runtime error|Running' "$work/$target.replay.log" | tail -5
    failed+=("$target"); continue
  fi
  mkdir -p "$work/$target" "$ROOT/tests/fuzz/crashes/$target"
  if ! "$BUILD/$target" -max_total_time="$EACH" -timeout=20 -print_final_stats=1 \
      -artifact_prefix="$ROOT/tests/fuzz/crashes/$target/" "$work/$target" \
      "$ROOT/tests/fuzz/seeds/$target" >"$work/$target.log" 2>&1; then
    echo "$target: fuzzing found a fault:"; grep -E 'check failed|ERROR|runtime error|Test unit' "$work/$target.log" | tail -5
    failed+=("$target"); continue
  fi
  runs="$(grep 'stat::number_of_executed_units' "$work/$target.log" | awk '{print $2}')"
  printf '%-14s %3d kept inputs replayed, %9s executions in %ss\n' "$target" "${#inputs[@]}" "${runs:-0}" "$EACH"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "short fuzzing pass: failed: ${failed[*]}"
  exit 1
fi
echo "short fuzzing pass: all targets clean"
