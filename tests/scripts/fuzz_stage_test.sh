#!/usr/bin/env bash
# scripts/fuzz_stage.sh over planted targets: stand-ins for libFuzzer
# binaries that print its final statistics. Every target of fuzz/*.cpp run
# passes, each given its share of the budget; a source with no target built,
# a build with no target at all, a target that reports no executions and one
# that crashes each fail the stage.
# Usage: fuzz_stage_test.sh <path of fuzz_stage.sh>
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/source/fuzz/corpus/alpha" "$work/build/fuzz"
: >"$work/source/fuzz/alpha.cpp"
: >"$work/source/fuzz/beta.cpp"
echo seed >"$work/source/fuzz/corpus/alpha/seed"
plant() {  # plant <name> <script body>: a target in the planted build
  printf '#!/usr/bin/env bash\n%s\n' "$2" >"$work/build/fuzz/fuzz_$1"
  chmod +x "$work/build/fuzz/fuzz_$1"
}
fuzzes='echo "stat::number_of_executed_units: 1234"'

# shellcheck source=expect_run.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_run.sh"
expect() {  # expect <name> <wanted status> <text wanted in the output> [budget]
  expect_run "$1" "$2" "$3" bash "$script" "$work/source" "$work/build/fuzz" "${4:-10}"
}
expect "no target built fails" 1 "0 of the 2 targets"
plant alpha "$fuzzes"
expect "a source with no target fails" 1 "missing: fuzz_beta"
plant beta "$fuzzes"
expect "every target runs" 0 "  fuzz_alpha                                1234 executions
  fuzz_beta                                 1234 executions
2 targets fuzzed"
expect "each target gets its share of the budget" 0 "2 targets, 10 s each" 10
expect "a budget too small still runs every target" 0 "2 targets, 3 s each: 3 s, over the budget of 1 s" 1
plant beta 'echo "INFO: a target that stopped before its statistics"'
expect "a target without executions fails" 1 "fuzz_beta reported no executions."
plant beta 'echo "==1==ERROR: AddressSanitizer: planted"; exit 1'
expect "a target that crashes fails" 1 "fuzz_beta failed"
[ "$failures" -eq 0 ]
