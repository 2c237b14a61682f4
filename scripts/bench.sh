#!/usr/bin/env bash
# Builds Pollwick in Release mode and runs every benchmark, printing its figures.
#   POLLWICK_BUILD_DIR  where to build (default: build/ in the checkout)
#   Extra arguments are passed to every benchmark binary (e.g. --benchmark_filter=Crc).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${POLLWICK_BUILD_DIR:-$root/build}/bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPOLLWICK_BENCH=ON -DPOLLWICK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "Machine: $(nproc) cores, $(uname -m)"
for binary in "$build"/bench/bench_*; do
  [ -x "$binary" ] || continue
  printf '\n==> %s\n' "$(basename "$binary")"
  "$binary" "$@"
done
