#!/usr/bin/env bash
# The short fuzzing pass of ./run test: every regression input under
# tests/fuzz/regressions/<target>/ and every seed replayed, then each target
# fuzzed for a few seconds (FUZZ_SHORT_SECONDS, default 12) from its seeds.
# Any crash, leak or sanitizer report fails the pass; a new crash input is
# kept in tests/fuzz/crashes/<target>/.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/build_targets.sh"
EACH="${FUZZ_SHORT_SECONDS:-12}"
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
