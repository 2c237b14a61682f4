#!/usr/bin/env bash
# One CTest stage of scripts/test.sh: the tests a selection picks in a build,
# checked against what is registered for it.
#   1. ctest -N lists the selection; each GoogleTest entry's cases are what
#      its binary lists under its filter (scripts/ctest_results.py
#      --registered). An empty selection, a program not built or a filter
#      that matches no case fails here, before anything runs.
#   2. ctest runs the selection (--no-tests=error), each GoogleTest entry
#      writing its own report into <build>/gtest-results/.
#   3. scripts/ctest_results.py reads the reports: every case registered
#      must be reported, passed, failed or skipped.
# Usage: ctest_stage.sh BUILD_DIR NAME RESULTS_FILE [CTEST_SELECTION...]
# The results (ctest_results.py's lines: "PASSED REGISTERED REPORTED", then each test
# that did not run) go to RESULTS_FILE. The environment (ASAN_OPTIONS,
# TSAN_OPTIONS, CTEST_JOBS: default nproc) reaches the tests, but for
# GoogleTest's own variables: GTEST_OUTPUT is the stage's, and any other
# GTEST_* (GTEST_FILTER, say) would narrow both the count of what is
# registered and the run, so the stage would pass on fewer cases; one that is
# set stops the stage before anything runs.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "$1" && pwd) name=$2 results=$3
shift 3
jobs=${CTEST_JOBS:-$(nproc)}

for variable in $(compgen -e); do
  if [[ $variable == GTEST_* && $variable != GTEST_OUTPUT ]]; then
    echo "The $name run was not started: $variable is set in the environment, and GoogleTest would run fewer" \
      "or other cases than are registered; unset it." >&2
    exit 1
  fi
done

python3 "$here/ctest_results.py" --registered "$build/ctest-registered.json" "$build" "$@" || {
  echo "The $name run was not started: what it would run does not add up (above)." >&2
  exit 1
}
rm -rf "$build/gtest-results" "$build/ctest-junit.xml"
status=0
GTEST_OUTPUT="xml:$build/gtest-results/" \
  ctest --test-dir "$build" -j "$jobs" --no-tests=error --output-on-failure --output-junit "$build/ctest-junit.xml" \
    "$@" 2>&1 | tee "$build/ctest.log" || status=$?
[ "$status" -eq 0 ] || { echo "The $name run failed." >&2; exit "$status"; }
python3 "$here/ctest_results.py" "$build/ctest-junit.xml" "$build/gtest-results" "$build/ctest-registered.json" \
  >"$results" || { echo "The $name run does not add up (above)." >&2; exit 1; }
read -r passed registered reported <"$results"
not_run=$(($(wc -l <"$results") - 1))
echo "$name: $registered cases registered, $reported reported: $passed passed, $not_run did not run."
