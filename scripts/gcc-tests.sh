#!/usr/bin/env bash
# Builds every test binary and benchmark with g++ (Release, unity batches,
# warnings as errors) in build/gcc, and gives each benchmark a smoke run
# (POLLWICK_BENCH_SMOKE=1: small inputs, one short round, no figure
# asserted). g++ at -O3 warns where clang does not (maybe-uninitialized,
# stringop-overflow); the instrumented clang build of scripts/test.sh is the
# one that runs the tests. Run it before merging test or benchmark code; CI
# leaves it out (on two cold cores it took more than twice as long as the
# program's own build).
# Environment:
#   POLLWICK_GCC_BUILD_DIR  where to build (default: build/gcc in the checkout)
#   CCACHE_DIR              compiler cache (default: ~/.cache/pollwick-ccache)
# Arguments go to the build, e.g. `-j 3`.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${POLLWICK_GCC_BUILD_DIR:-$root/build/gcc}

export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pollwick-ccache}
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=1

env -u CC -u CXX cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DPOLLWICK_TESTS=ON -DPOLLWICK_UNITY_TESTS=ON -DPOLLWICK_BENCH=ON >/dev/null
started=$(date +%s)
cmake --build "$build" "$@"
echo "Every test binary and benchmark built with g++ in $(( $(date +%s) - started )) s ($build)."
ctest --test-dir "$build" -L bench -j "$(nproc)" --no-tests=error --output-on-failure
