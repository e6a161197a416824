#!/usr/bin/env bash
# The short fuzzing pass of one target (a test of the fuzz tree): fuzzed for
# FUZZ_SHORT_SECONDS (default 12) from its seeds into a fresh corpus. Any
# crash, leak or sanitizer report fails the pass; a new crash input is kept
# in CRASHES (tests/fuzz/crashes/<target>/).
set -uo pipefail
binary="${1:?usage: short_pass.sh FUZZ_TARGET SEEDS CRASHES}"
seeds="${2:?usage: short_pass.sh FUZZ_TARGET SEEDS CRASHES}"
crashes="${3:?usage: short_pass.sh FUZZ_TARGET SEEDS CRASHES}"
each="${FUZZ_SHORT_SECONDS:-12}"
target="$(basename "$binary")"
work="$(mktemp -d /tmp/gemimg-fuzz.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$crashes"
if ! "$binary" -max_total_time="$each" -timeout=20 -print_final_stats=1 \
    -rss_limit_mb="${FUZZ_RSS_MB:-2048}" -malloc_limit_mb="${FUZZ_MALLOC_MB:-1024}" \
    -artifact_prefix="$crashes/" "$work/corpus" "$seeds" >"$work/log" 2>&1; then
  echo "$target: fuzzing found a fault:"
  grep -E 'check failed|ERROR|runtime error|Test unit' "$work/log" | tail -5
  exit 1
fi
runs="$(grep 'stat::number_of_executed_units' "$work/log" | awk '{print $2}')"
echo "$target: ${runs:-0} executions in ${each}s, no fault"
