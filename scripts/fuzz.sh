#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and runs
# each for a bounded time from its seed corpus: scripts/fuzz.sh [seconds per target, default 60].
# A crash, a sanitizer report or a hang fails the run; the input is copied to
# fuzz/regressions/<target>/, which the regression test (fuzz_regression_test) replays from then on:
# commit it with the fix.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${DRV_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDRV_SANITIZE=ON -DDRV_FUZZ=ON -DDRV_BUILD_TESTS=OFF -DDRV_BUILD_BENCH=OFF -DDRV_BUILD_GUI=OFF >/dev/null
ninja -C "$build" fuzz_soap fuzz_http

export ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=0
for kind in soap http; do
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "fuzz: $kind for ${seconds}s"
  if ! "$build/fuzz/fuzz_$kind" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
      "$work/corpus" "fuzz/corpus/$kind" "fuzz/regressions/$kind" >"$work/log" 2>&1; then
    failed=1
    tail -n 60 "$work/log"
    for f in "$work"/artifacts/*; do
      [ -f "$f" ] || continue
      cp "$f" "fuzz/regressions/$kind/$(basename "$f")"
      echo "fuzz: $kind failed; input kept as fuzz/regressions/$kind/$(basename "$f")"
    done
  else
    grep -E '^stat::number_of_executed_units|^Done' "$work/log" | tail -n 2 || true
    grep -E ' cov: ' "$work/log" | tail -n 1 || true  # the coverage and corpus reached
  fi
  rm -rf "$work"
done
exit "$failed"
