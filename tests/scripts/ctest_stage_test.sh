#!/usr/bin/env bash
# scripts/ctest_stage.sh over a planted CMake project: a stand-in GoogleTest
# binary (two cases, Planted.One and Planted.Two) registered as the project's
# own binaries are (pollwick_own_gtest_report), beside a plain CTest test.
# A stage over all of them passes and counts every case; a label that selects
# nothing, a filter that matches no case, a binary that reports fewer cases
# than it lists, an entry of the binary without a report of its own and a
# GTEST_* variable of the caller's (which would narrow what is registered and
# run) each fail the stage.
# Usage: ctest_stage_test.sh <source root>
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/planted"
cat >"$work/planted/planted_gtest.sh" <<'SH'
#!/usr/bin/env bash
# Lists or "runs" the cases its --gtest_filter matches, writing a GoogleTest
# report to GTEST_OUTPUT; PLANTED_DROP=1 leaves the last case out of it.
filter='*' list=0
for argument; do
  case $argument in
    --gtest_filter=*) filter=${argument#--gtest_filter=} ;;
    --gtest_list_tests) list=1 ;;
  esac
done
cases=()
for case in Planted.One Planted.Two; do
  # shellcheck disable=SC2053
  [[ $case == $filter ]] && cases+=("$case")
done
if [ "$list" = 1 ]; then
  [ ${#cases[@]} -eq 0 ] || echo "Planted."
  for case in "${cases[@]}"; do echo "  ${case#Planted.}"; done
  exit 0
fi
[ -z "${PLANTED_DROP:-}" ] || cases=("${cases[@]:0:${#cases[@]}-1}")
report=${GTEST_OUTPUT#xml:}
mkdir -p "$(dirname "$report")"
{
  echo '<testsuites>'
  for case in "${cases[@]}"; do
    echo "<testcase classname=\"Planted\" name=\"${case#Planted.}\" status=\"run\" result=\"completed\"/>"
  done
  echo '</testsuites>'
} >"$report"
SH
chmod +x "$work/planted/planted_gtest.sh"
cat >"$work/planted/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(planted NONE)
include("$root/cmake/Pollwick.cmake")
enable_testing()
set(binary "\${CMAKE_CURRENT_SOURCE_DIR}/planted_gtest.sh")
add_test(NAME planted_tests COMMAND "\${binary}")
add_test(NAME planted_tests.One COMMAND "\${binary}" --gtest_filter=Planted.One)
add_test(NAME planted_script COMMAND true)
set_tests_properties(planted_tests planted_tests.One planted_script PROPERTIES LABELS unit)
add_test(NAME planted_tests.none COMMAND "\${binary}" --gtest_filter=NoSuch.*)
set_tests_properties(planted_tests.none PROPERTIES LABELS nothing_matched)
add_test(NAME planted_tests.short COMMAND "\${binary}")
set_tests_properties(planted_tests.short PROPERTIES LABELS short ENVIRONMENT PLANTED_DROP=1)
add_test(NAME planted_tests.unmarked COMMAND "\${binary}" --gtest_filter=Planted.Two)
set_tests_properties(planted_tests.unmarked PROPERTIES LABELS unmarked)
pollwick_own_gtest_report(planted_tests planted_tests.One planted_tests.none planted_tests.short)
CMAKE
cmake -S "$work/planted" -B "$work/build" >/dev/null

# shellcheck source=expect_run.sh
source "$(dirname "${BASH_SOURCE[0]}")/expect_run.sh"
expect() {  # expect <name> <wanted status> <text wanted in the output> [VARIABLE=value...] <ctest selection...>
  local name=$1 wanted_status=$2 wanted=$3 settings=()
  shift 3
  while [[ ${1:-} == *=* ]]; do
    settings+=("$1")
    shift
  done
  expect_run "$name" "$wanted_status" "$wanted" \
    env CTEST_JOBS=2 "${settings[@]}" bash "$root/scripts/ctest_stage.sh" "$work/build" planted "$work/results.txt" "$@"
}
expect "every case registered is reported" 0 "planted: 4 cases registered, 4 reported: 4 passed, 0 did not run." -L unit
[ "$(head -n 1 "$work/results.txt")" = "4 4 4" ] || { echo "FAILED: the results file"; failures=$((failures + 1)); }
expect "a label that selects nothing fails" 1 "no test is registered for -L no_such_label" -L no_such_label
expect "a filter that matches nothing fails" 1 "planted_tests.none: --gtest_filter=NoSuch.* matches no test case" \
  -L nothing_matched
expect "a case listed and not reported fails" 1 "planted_tests.short reported 1 cases of the 2 registered" -L short
expect "a binary run without a report of its own fails" 1 \
  "planted_tests.unmarked runs $work/planted/planted_gtest.sh without a report of its own" -L "unit|unmarked"
# The stage's own GTEST_OUTPUT may be there (a stage run inside another);
# any other GTEST_* variable is named and the stage doesn't start.
expect "the stage's own report variable is taken" 0 "planted: 4 cases registered, 4 reported" \
  GTEST_OUTPUT=xml:"$work/elsewhere/" -L unit
for setting in GTEST_FILTER=Planted.One GTEST_ALSO_RUN_DISABLED_TESTS=1 GTEST_SHARD_INDEX=0; do
  expect "a caller's ${setting%%=*} fails" 1 \
    "The planted run was not started: ${setting%%=*} is set in the environment" "$setting" -L unit
done
[ "$failures" -eq 0 ]
