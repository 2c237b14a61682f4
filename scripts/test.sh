#!/usr/bin/env bash
# Sets up and runs every test of Pollwick:
#   1. the whole CTest suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   2. the multi-threaded stress tests again under ThreadSanitizer;
#   3. every fuzz target for a short, bounded time (clang, libFuzzer).
# Exits non-zero on any failure. Environment:
#   POLLWICK_BUILD_DIR   where to build (default: build/ in the checkout)
#   POLLWICK_FUZZ_SECONDS  time per fuzz target (default: 20)
#   POLLWICK_SKIP_DEPS=1   don't run scripts/install-deps.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${POLLWICK_BUILD_DIR:-$root/build}
fuzz_seconds=${POLLWICK_FUZZ_SECONDS:-20}
jobs=$(nproc)

if [ "${POLLWICK_SKIP_DEPS:-0}" != 1 ]; then
  bash "$root/scripts/install-deps.sh"
fi

step() { printf '\n==> %s\n' "$*"; }
passed=0
count_ctest() {  # adds the count of a CTest log's passed tests
  local n
  n=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]\+\)$/\1/p' "$1" | tail -n 1)
  passed=$((passed + ${n:-0}))
}

step "Sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S "$root" -B "$build/sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPOLLWICK_SANITIZE=ON >/dev/null
cmake --build "$build/sanitize" -j "$jobs"
step "CTest suite under AddressSanitizer + UndefinedBehaviorSanitizer"
ctest --test-dir "$build/sanitize" -j "$jobs" --output-on-failure 2>&1 | tee "$build/sanitize/ctest.log"
count_ctest "$build/sanitize/ctest.log"

step "ThreadSanitizer build of the stress tests"
cmake -S "$root" -B "$build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPOLLWICK_TSAN=ON >/dev/null
cmake --build "$build/tsan" -j "$jobs" --target pollwick_capture_stress_tests
step "Stress tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir "$build/tsan" -L stress --output-on-failure 2>&1 | tee "$build/tsan/ctest.log"
count_ctest "$build/tsan/ctest.log"

step "Fuzz targets (clang, libFuzzer), ${fuzz_seconds} s each"
CC=clang CXX=clang++ cmake -S "$root" -B "$build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOLLWICK_FUZZ=ON -DPOLLWICK_TESTS=OFF >/dev/null
cmake --build "$build/fuzz" -j "$jobs"
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work"' EXIT
for target in "$build"/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target"); name=${name#fuzz_}
  corpus="$fuzz_work/$name"
  mkdir -p "$corpus"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -r "$root/fuzz/corpus/$name/." "$corpus/"; fi
  echo "fuzz_$name"
  (cd "$fuzz_work" && "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 "$corpus" 2>"$fuzz_work/$name.log") || {
    tail -n 60 "$fuzz_work/$name.log"
    echo "fuzz_$name failed" >&2
    exit 1
  }
  grep -E 'stat::number_of_executed_units' "$fuzz_work/$name.log" || true
  passed=$((passed + 1))
done

printf '\nAll test stages passed.\n%d passed, 0 failed\n' "$passed"
