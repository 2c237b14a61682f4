#!/usr/bin/env python3
"""Reads the results of one CTest run of scripts/test.sh: what passed, and
every test that did not run, named with its reason.

  - GoogleTest's cases come from the XML reports the binaries wrote
    (GTEST_OUTPUT=xml:<folder>/): a case passed when it ran to completion
    without a failure; a case that called GTEST_SKIP is listed with the
    message it gave; a disabled case is listed as disabled.
  - The other CTest tests come from CTest's own JUnit report
    (ctest --output-junit): a seed corpus replayed (fuzz_replay.*) or the
    screenshot check (pollwick_screens) that passed counts as one case; any
    test CTest skipped (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) or was
    told not to run (DISABLED) is listed with the end of its output.

Usage: ctest_results.py JUNIT_REPORT GTEST_FOLDER
Prints the number of cases passed on its first line, then one line per test
that did not run: "NAME: REASON". A report that cannot be read is an error
(exit 1).
"""

import os
import re
import sys
import xml.etree.ElementTree as ElementTree

# The CTest tests that are not GoogleTest binaries and count as one case.
COUNTED_TESTS = re.compile(r"fuzz_replay\..+|pollwick_screens")
# The longest reason shown for a test CTest skipped: the end of its output.
REASON_CHARACTERS = 300


def one_line(text):
    """The non-empty lines of `text` joined with "; "."""
    return "; ".join(line.strip() for line in text.splitlines() if line.strip())


def gtest_results(folder):
    """(passed, [(name, reason)]) over every GoogleTest report in `folder`."""
    passed, not_run = 0, []
    if not os.path.isdir(folder):
        return passed, not_run
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".xml"):
            continue
        root = ElementTree.parse(os.path.join(folder, entry)).getroot()
        binary = entry[: -len(".xml")]
        for case in root.iter("testcase"):
            name = f"{case.get('classname', '?')}.{case.get('name', '?')}"
            skipped = case.find("skipped")
            if skipped is not None:
                # The message starts with the file and line of the skip.
                message = skipped.get("message", "")
                reason = one_line(message.split("\n", 1)[1] if "\n" in message else "")
                not_run.append((f"{name} ({binary})", reason or "skipped without a reason"))
            elif case.get("status") == "notrun" or case.get("result") == "suppressed":
                not_run.append((f"{name} ({binary})", "disabled"))
            elif case.find("failure") is None and case.find("error") is None:
                passed += 1
    return passed, not_run


def ctest_results(report):
    """(passed, [(name, reason)]) over CTest's JUnit report."""
    passed, not_run = 0, []
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        name = case.get("name", "?")
        output = case.findtext("system-out") or ""
        skipped = case.find("skipped")
        if skipped is not None:
            reason = one_line(output)[-REASON_CHARACTERS:] or skipped.get("message", "")
            not_run.append((name, reason or "skipped without a reason"))
        elif case.get("status") == "disabled":
            not_run.append((name, "disabled"))
        elif (case.get("status") == "run" and case.find("failure") is None
              and case.find("error") is None and COUNTED_TESTS.fullmatch(name)):
            passed += 1
    return passed, not_run


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        cases, skipped_cases = gtest_results(sys.argv[2])
        tests, skipped_tests = ctest_results(sys.argv[1])
    except (OSError, ElementTree.ParseError) as error:
        sys.exit(f"The test reports could not be read: {error}")
    print(cases + tests)
    for name, reason in sorted(skipped_cases + skipped_tests):
        print(f"{name}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
