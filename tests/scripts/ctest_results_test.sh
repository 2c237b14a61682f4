#!/usr/bin/env bash
# scripts/ctest_results.py over planted reports: a GoogleTest report with
# cases passed, failed, skipped (with a reason of two lines, and without one)
# and disabled, and CTest's JUnit report with a seed corpus replayed, the
# screenshot check, a test skipped by its exit code and a disabled one. It
# counts the passed cases and names every test that did not run with its
# reason; a report that cannot be read, an entry that wrote none and cases
# reported other than those registered fail it.
# Usage: ctest_results_test.sh <path of ctest_results.py>
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/gtest"
cat > "$work/gtest/pollwick_planted_tests.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="6" failures="1" disabled="1" errors="0" time="0" name="AllTests">
  <testsuite name="Planted" tests="6" failures="1" disabled="1" skipped="2" errors="0" time="0">
    <testcase name="Passes" file="p.cpp" line="1" status="run" result="completed" time="0" classname="Planted" />
    <testcase name="Fails" file="p.cpp" line="2" status="run" result="completed" time="0" classname="Planted">
      <failure message="p.cpp:2&#x0A;Expected equality" type=""><![CDATA[p.cpp:2
Expected equality]]></failure>
    </testcase>
    <testcase name="LacksATool" file="p.cpp" line="3" status="run" result="skipped" time="0" classname="Planted">
      <skipped message="p.cpp:3&#x0A;zbarimg &lt;is&gt; not installed&#x0A;second line"><![CDATA[p.cpp:3
zbarimg <is> not installed
second line]]></skipped>
    </testcase>
    <testcase name="SkipsBare" file="p.cpp" line="4" status="run" result="skipped" time="0" classname="Planted">
      <skipped message="p.cpp:4&#x0A;"><![CDATA[p.cpp:4
]]></skipped>
    </testcase>
    <testcase name="DISABLED_Off" file="p.cpp" line="5" status="notrun" result="suppressed" time="0" classname="Planted" />
    <testcase name="Each/0" value_param="0" file="p.cpp" line="6" status="run" result="completed" time="0" classname="Vals/Planted" />
  </testsuite>
</testsuites>
XML
cat > "$work/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="6" failures="0" disabled="1" skipped="1" hostname="" time="0">
	<testcase name="pollwick_planted_tests" classname="pollwick_planted_tests" time="0.1" status="run">
		<system-out>[  PASSED  ] 2 tests.</system-out>
	</testcase>
	<testcase name="fuzz_replay.planted" classname="fuzz_replay.planted" time="0.1" status="run">
		<system-out>Done 3 runs</system-out>
	</testcase>
	<testcase name="pollwick_screens" classname="pollwick_screens" time="0.1" status="run">
		<system-out></system-out>
	</testcase>
	<testcase name="pollwick_screens.without_fixtures" classname="pollwick_screens.without_fixtures" time="0.1" status="run">
		<system-out></system-out>
	</testcase>
	<testcase name="bench_smoke.planted" classname="bench_smoke.planted" time="0.1" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>BM_Planted skipped: a planted missing tool
Smoke run skipped.
</system-out>
	</testcase>
	<testcase name="planted_off" classname="planted_off" time="0" status="disabled">
		<system-out>Disabled</system-out>
	</testcase>
</testsuite>
XML
registered() {  # the registered cases: the GoogleTest entry's count, its report, and the others
  cat <<JSON
{"pollwick_planted_tests": {"cases": $1, "report": "$2"},
 "fuzz_replay.planted": {"cases": 1, "report": null}, "pollwick_screens": {"cases": 1, "report": null},
 "pollwick_screens.without_fixtures": {"cases": 1, "report": null},
 "bench_smoke.planted": {"cases": 1, "report": null}, "planted_off": {"cases": 1, "report": null}$3}
JSON
}
registered 6 pollwick_planted_tests.xml "" >"$work/registered.json"
failures=0
expect() {  # expect <name> <wanted output> <wanted status> <arguments...>
  local name=$1 wanted=$2 wanted_status=$3 output status=0
  shift 3
  output=$(python3 "$script" "$@" 2>&1) || status=$?
  if [ "$status" != "$wanted_status" ] || { [ -n "$wanted" ] && [ "$output" != "$wanted" ]; }; then
    echo "FAILED: $name: status $status (wanted $wanted_status)"
    printf '%s\n' "$output" | sed 's/^/  got:    /'
    printf '%s\n' "$wanted" | sed 's/^/  wanted: /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}
expect "every test that did not run is named" "5 11 11
Planted.DISABLED_Off (pollwick_planted_tests): disabled
Planted.LacksATool (pollwick_planted_tests): zbarimg <is> not installed; second line
Planted.SkipsBare (pollwick_planted_tests): skipped without a reason
bench_smoke.planted: BM_Planted skipped: a planted missing tool; Smoke run skipped.
planted_off: disabled" 0 "$work/junit.xml" "$work/gtest" "$work/registered.json"
registered 7 pollwick_planted_tests.xml "" >"$work/one-more.json"
expect "a case registered and not reported fails" \
  "pollwick_planted_tests reported 6 cases of the 7 registered" 1 "$work/junit.xml" "$work/gtest" "$work/one-more.json"
registered 6 pollwick_planted_tests.de_DE.xml "" >"$work/other-report.json"
expect "an entry that wrote no report fails" \
  "pollwick_planted_tests wrote no report ($work/gtest/pollwick_planted_tests.de_DE.xml)" 1 \
  "$work/junit.xml" "$work/gtest" "$work/other-report.json"
registered 6 pollwick_planted_tests.xml ', "link_graph": {"cases": 1, "report": null}' >"$work/not-run.json"
expect "a test registered and not run fails" "link_graph is not in CTest's report" 1 \
  "$work/junit.xml" "$work/gtest" "$work/not-run.json"
: > "$work/empty.xml"
expect "an unreadable CTest report fails" "" 1 "$work/empty.xml" "$work/gtest" "$work/registered.json"
expect "a missing CTest report fails" "" 1 "$work/no-such-report.xml" "$work/gtest" "$work/registered.json"
[ "$failures" -eq 0 ]
