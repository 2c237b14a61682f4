#!/usr/bin/env bash
# Sets up and runs every test of Pollwick:
#   1. the README's own set-up build (g++, Release, warnings as errors), then
#      every other library in the same folder;
#   2. one instrumented build (clang, AddressSanitizer + UndefinedBehaviorSanitizer,
#      coverage for libFuzzer) that runs the whole CTest suite: fuzz corpora,
#      the widget tests, the program on a virtual display and the screenshot
#      check included, and the program of stage 1 itself (ReleaseProgram.*:
#      its libraries, and a session on a virtual display);
#   3. the concurrency tests again under ThreadSanitizer (without the widgets),
#      built beside the stages above at the lowest priority, in the time
#      their cores are idle;
#   4. the fuzz targets, two at a time, within a fixed budget
#      (scripts/fuzz_stage.sh: every target, a missing one failing the stage).
# Each CTest stage is scripts/ctest_stage.sh: an empty selection fails it, and
# so does a count of cases reported other than the count registered.
# The test binaries and benchmarks built by g++, and the benchmarks' smoke
# runs, are scripts/gcc-tests.sh.
# Prints the time of each stage and the total, then every test that did not
# run with its reason and the count of those that passed; exits non-zero on
# any failure. .ci/run runs it with CI=1.
# Environment:
#   POLLWICK_BUILD_DIR     where to build (default: build/ in the checkout; the
#                          README's build always goes to build/release)
#   POLLWICK_FUZZ_BUDGET   seconds for the whole fuzz stage (default: 100)
#   POLLWICK_SKIP_DEPS=1   don't run scripts/install-deps.sh
#   CCACHE_DIR             compiler cache (default: ~/.cache/pollwick-ccache,
#                          outside the checkout so that it outlives a clone)
#   CCACHE_DISABLE=1       no compiler cache: everything compiled afresh
#                          (.ci/run sets it; see docs/ci.md for what the
#                          cache can serve stale)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${POLLWICK_BUILD_DIR:-$root/build}
# Absolute: CTest and the tests resolve the paths of their reports from folders
# of their own.
mkdir -p "$build"
build=$(cd "$build" && pwd)
fuzz_budget=${POLLWICK_FUZZ_BUDGET:-100}
jobs=$(nproc)

export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pollwick-ccache}
export CCACHE_BASEDIR=$root
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}

started=$(date +%s)
stage_started=$started
stage_name=""
timings=()
times_file=$(mktemp)
tsan_build_pid=""
stop_tree() {  # stops a process and everything it started
  local child
  for child in $(pgrep -P "$1" 2>/dev/null); do stop_tree "$child"; done
  kill -TERM "$1" 2>/dev/null || true
}
cleanup() {  # on any exit: a build still running beside the stages stops with the script
  if [ -n "$tsan_build_pid" ] && kill -0 "$tsan_build_pid" 2>/dev/null; then
    stop_tree "$tsan_build_pid"
  fi
  rm -f "$times_file"
}
trap cleanup EXIT
cpu_now=0
times_cpu() {  # the CPU seconds of the children in a file `times` wrote
  tail -n 1 "$1" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}
cpu_seconds() {  # sets cpu_now: CPU seconds (user + system) of the finished children
  times >"$times_file"  # in this shell: a subshell would see only its own children
  cpu_now=$(times_cpu "$times_file")
}
cpu_seconds
stage_cpu=$cpu_now
# The build beside the stages is counted in its own row, not in the stage
# during which it ended (the shell adds a child's time once it has ended).
background_cpu=0
background_ended=0
tsan_build_log="$build/tsan-build.log"
tsan_build_status="$build/tsan-build.status"
account_background() {
  if [ "$background_ended" = 0 ] && [ -n "${tsan_build_pid:-}" ] && [ -f "$tsan_build_status" ]; then
    wait "$tsan_build_pid" 2>/dev/null || true
    background_ended=1
    background_cpu=$(times_cpu "$tsan_build_log.times")
  fi
}
stage() {  # ends the running stage (printing its wall and CPU time) and starts the next
  local now cpu
  now=$(date +%s)
  account_background
  cpu_seconds
  cpu=$((cpu_now - background_cpu))
  if [ -n "$stage_name" ]; then
    timings+=("$(printf '%6ds %7ds CPU  %s' $((now - stage_started)) $((cpu - stage_cpu)) "$stage_name")")
    printf '==> %s took %d s (%d s of CPU)\n' "$stage_name" $((now - stage_started)) $((cpu - stage_cpu))
  fi
  stage_name=$1
  stage_started=$now
  stage_cpu=$cpu
  [ -z "$stage_name" ] || printf '\n==> %s\n' "$stage_name"
}
passed=0
skipped=()
counts=()
run_ctest() {  # run_ctest <build> <name> [selection...]: one CTest stage (scripts/ctest_stage.sh), counted
  local build_dir=$1 build_name=$2 line first=1 stage_passed stage_registered stage_reported
  shift 2
  CTEST_JOBS=$jobs bash "$root/scripts/ctest_stage.sh" "$build_dir" "$build_name" "$build_dir/ctest-results.txt" "$@"
  while IFS= read -r line; do
    if [ "$first" = 1 ]; then
      read -r stage_passed stage_registered stage_reported <<<"$line"
      passed=$((passed + stage_passed))
      counts+=("$(printf '%6d registered, %6d reported (%d passed)  %s' "$stage_registered" "$stage_reported" \
        "$stage_passed" "$build_name")")
      first=0
    else
      skipped+=("  $line [$build_name]")
    fi
  done <"$build_dir/ctest-results.txt"
  [ "$first" = 0 ] || { echo "The results of the $build_name run could not be read." >&2; exit 1; }
}

if [ "${POLLWICK_SKIP_DEPS:-0}" != 1 ]; then
  stage "Packages (scripts/install-deps.sh)"
  bash "$root/scripts/install-deps.sh"
fi
mkdir -p "$build"
if [ "${CCACHE_DISABLE:-0}" = 0 ]; then ccache --zero-stats >/dev/null 2>&1 || true; fi

# The ThreadSanitizer build runs beside the stages below at the lowest
# priority, so that it takes only the time of the cores they leave idle
# (links, a build's last long compilations, tests that wait); its own stage
# further down waits for it. At -O0: the concurrency tests are short, and -O0
# saves about 30% of this build. Without the widget libraries (Qt is not built
# for ThreadSanitizer); the Qt-free application models and their concurrency
# tests stay.
# Both sanitizer builds: clang, Debug, unity batches (test code with Qt in
# batches of 64), lld, one CTest test per binary.
sanitizer_build_options=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld
  -DPOLLWICK_UNITY_TESTS=ON -DPOLLWICK_UNITY_LIBRARIES=ON -DPOLLWICK_QT_UNITY_BATCH=64 -DPOLLWICK_TEST_PER_BINARY=ON)
rm -f "$tsan_build_status"
CC=clang CXX=clang++ cmake -S "$root" -B "$build/tsan" "${sanitizer_build_options[@]}" \
  -DCMAKE_C_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" \
  -DPOLLWICK_TSAN=ON -DPOLLWICK_APP=OFF >/dev/null
(
  tsan_started=$(date +%s)
  status=0
  nice -n 19 cmake --build "$build/tsan" -j "$jobs" --target pollwick_concurrency_tests >"$tsan_build_log" 2>&1 || status=$?
  times >"$tsan_build_log.times"
  echo "$status $(( $(date +%s) - tsan_started ))" >"$tsan_build_status"
) </dev/null >/dev/null 2>&1 &
tsan_build_pid=$!

# The README's set-up command, read from the README itself so that what a
# newcomer types first is what CI builds. The packages were installed above.
stage "The README's set-up build (g++, Release)"
readme_command=$(sed -n '/<!-- set-up command -->/,/^    bash/p' "$root/README.md" | sed -n 's/^    //p' | head -n 1)
case "$readme_command" in
  "bash scripts/install-deps.sh && "*) ;;
  *) echo "The README's set-up command was not found after its marker." >&2; exit 1 ;;
esac
build_command=${readme_command#"bash scripts/install-deps.sh && "}
build_command=${build_command%% && build/release/app/pollwick*}  # never start the program here
echo "$build_command"
(cd "$root" && env -u CC -u CXX bash -euo pipefail -c "$build_command")

stage "Every other library (g++, Release)"
# The README's build makes what the program links; this makes the rest, with
# the same compiler and warnings. The test binaries and benchmarks compile
# with g++ in scripts/gcc-tests.sh, not here: on two cold cores they took
# twice as long as the program.
cmake -S "$root" -B "$root/build/release" -DPOLLWICK_TESTS=OFF -DPOLLWICK_BENCH=OFF >/dev/null
cmake --build "$root/build/release" -j "$jobs"

stage "Instrumented build (clang: AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer coverage)"
# The libraries the fuzzers drive at -O1 (at -O0 the fuzzers ran 2 to 20 times
# fewer inputs a second); the test code, and the widgets and application
# models no fuzz target reaches, at -O0 (half their compile time). The
# libraries, widgets and fuzz targets carry every
# UndefinedBehaviorSanitizer check; the test
# binaries' own code leaves out the pointer checks (null, alignment, vptr, ...),
# which cost it about a quarter of its compile time, and keeps the arithmetic
# ones, which cost little. It carries no line tables either (a sixth of its
# compile time): a report's frames in test code name their functions, and
# UndefinedBehaviorSanitizer's own reports keep their file and line.
test_pointer_checks=null,alignment,vptr,pointer-overflow,function,nonnull-attribute,returns-nonnull-attribute
CC=clang CXX=clang++ cmake -S "$root" -B "$build/instrumented" "${sanitizer_build_options[@]}" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  -DPOLLWICK_TEST_COMPILE_OPTIONS=-O0 -DPOLLWICK_UNIT_TEST_COMPILE_OPTIONS="-fno-sanitize=$test_pointer_checks;-g0" \
  -DPOLLWICK_UNFUZZED_COMPILE_OPTIONS=-O0 -DPOLLWICK_FUZZ=ON >/dev/null
cmake --build "$build/instrumented" -j "$jobs"

stage "CTest suite under AddressSanitizer + UndefinedBehaviorSanitizer (fuzz corpora replayed)"
# Its program tests include the README's own program, built in stage 1 at
# build/release/app/pollwick (tests/program/release_program_test.cpp).
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  run_ctest "$build/instrumented" "ASan + UBSan"

stage "Waiting for the ThreadSanitizer build of the concurrency tests (clang, beside the stages above)"
wait "$tsan_build_pid" || true
account_background
cat "$tsan_build_log"
read -r tsan_status tsan_wall <"$tsan_build_status" || { tsan_status=1; tsan_wall=0; }
timings+=("$(printf '%6ds %7ds CPU  %s' "$tsan_wall" "$background_cpu" "ThreadSanitizer build, from its start beside the stages above")")
echo "The ThreadSanitizer build took $tsan_wall s from its start beside the other stages ($background_cpu s of CPU)."
[ "$tsan_status" -eq 0 ] || { echo "The ThreadSanitizer build failed." >&2; exit 1; }

stage "Concurrency tests under ThreadSanitizer"
# The suppressions name single reports that lie wholly inside umockdev and
# GLib, whose futex-based locks ThreadSanitizer cannot see (the file says why).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan-suppressions.txt" \
  run_ctest "$build/tsan" "ThreadSanitizer" -L concurrency

stage "Fuzz targets, two at a time, ${fuzz_budget} s in all"
bash "$root/scripts/fuzz_stage.sh" "$root" "$build/instrumented/fuzz" "$fuzz_budget"
fuzz_targets=("$root"/fuzz/*.cpp)
passed=$((passed + ${#fuzz_targets[@]}))
counts+=("$(printf '%6d registered, %6d reported (%d passed)  %s' ${#fuzz_targets[@]} ${#fuzz_targets[@]} \
  ${#fuzz_targets[@]} "fuzz targets")")

stage ""
echo
echo "Stage times (wall, then CPU of the stage's processes; $jobs cores):"
printf '%s\n' "${timings[@]}"
cpu_seconds
printf '%6ds %7ds CPU  total\n' $(( $(date +%s) - started )) "$cpu_now"
if [ "${CCACHE_DISABLE:-0}" = 0 ]; then
  ccache --show-stats 2>/dev/null | grep -E '^ *(Hits|Misses)' || true
else
  echo "No compiler cache (CCACHE_DISABLE=$CCACHE_DISABLE): every object was compiled by this run."
fi
echo
echo "Cases per stage (registered: ctest -N and each entry's --gtest_list_tests; reported by the run):"
printf '%s\n' "${counts[@]}"
# Every test that did not run, named with its reason, before the count: under
# CI=1 (.ci/run) a missing recording, build or required tool fails its test,
# so what is left here skips by design (a part this run leaves out, a test
# that cannot run as root).
printf '\nAll test stages passed.\nSkipped: %d\n' "${#skipped[@]}"
[ ${#skipped[@]} -eq 0 ] || printf '%s\n' "${skipped[@]}"
printf '%d passed, 0 failed\n' "$passed"
