#!/usr/bin/env python3
"""Checks one CTest run of scripts/test.sh against what it was to run, and
reads what passed and every test that did not run, named with its reason.

  ctest_results.py --registered OUT BUILD_DIR [CTEST_SELECTION...]
    Lists the CTest tests the selection (-L unit, -R fuzz_replay...) picks
    in BUILD_DIR (ctest -N) and writes to OUT, as JSON, how many cases each
    is to run. A GoogleTest entry is one whose ENVIRONMENT_MODIFICATION
    names its own report (GTEST_OUTPUT=string_append:<entry>.xml, which
    pollwick_test_binary and tests/CMakeLists.txt give every one): its cases
    are those its binary lists (--gtest_list_tests) under the entry's
    --gtest_filter. Any other CTest test is one case. Fails (exit 1) when
    the selection is empty, a program was not built, an entry's filter
    matches no case, or an entry runs a GoogleTest binary without a report
    of its own.

  ctest_results.py JUNIT_REPORT GTEST_FOLDER REGISTERED
    Reads the run: each GoogleTest entry's report in GTEST_FOLDER
    (GTEST_OUTPUT=xml:<folder>/), and CTest's JUnit report
    (ctest --output-junit) for the other tests. A GoogleTest case passed
    when it ran to completion without a failure; a case that called
    GTEST_SKIP is listed with its message, a disabled case as disabled. Any
    other CTest test that passed is one case passed; one CTest skipped
    (SKIP_RETURN_CODE, SKIP_REGULAR_EXPRESSION) or did not run (DISABLED)
    is listed with the end of its output. Prints "PASSED REGISTERED REPORTED" on its
    first line, then one line per test that did not run: "NAME: REASON".
    Fails (exit 1) when a report cannot be read, an entry wrote none, or
    the cases reported are not the cases registered.
"""

import concurrent.futures
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# The longest reason shown for a test CTest skipped: the end of its output.
REASON_CHARACTERS = 300
OWN_REPORT = re.compile(r"GTEST_OUTPUT=string_append:(.+\.xml)")
LISTED_CASE = re.compile(r"  \S")


class Failure(Exception):
    """What makes the stage fail, said in a sentence."""


def one_line(text):
    """The non-empty lines of `text` joined with "; "."""
    return "; ".join(line.strip() for line in text.splitlines() if line.strip())


def properties_of(test):
    return {entry["name"]: entry["value"] for entry in test.get("properties", [])}


def own_report(properties):
    """The report a GoogleTest entry writes, or None for another test."""
    for change in properties.get("ENVIRONMENT_MODIFICATION", []):
        match = OWN_REPORT.fullmatch(change)
        if match:
            return match.group(1)
    return None


def programs_of(command):
    """The programs a CTest command names: its parts that are executable files."""
    return [part for part in command or [] if os.path.isfile(part) and os.access(part, os.X_OK)]


def listed_cases(name, command, properties):
    """How many cases the entry's binary lists under the entry's filter."""
    programs = programs_of(command)
    filters = [part for part in command if part.startswith("--gtest_filter=")]
    environment = dict(os.environ)
    environment.pop("GTEST_OUTPUT", None)  # a listing with it writes a report of its own
    for setting in properties.get("ENVIRONMENT", []):
        key, _, value = setting.partition("=")
        environment[key] = value
    environment["ASAN_OPTIONS"] = "detect_leaks=0"
    listing = subprocess.run([programs[-1], "--gtest_list_tests", *filters[-1:]], env=environment,
                             cwd=properties.get("WORKING_DIRECTORY"), stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, errors="replace", timeout=300, check=False)
    if listing.returncode != 0:
        raise Failure(f"{name}: listing its cases failed with status {listing.returncode}: "
                      f"{one_line(listing.stderr)[-REASON_CHARACTERS:]}")
    cases = sum(1 for line in listing.stdout.splitlines() if LISTED_CASE.match(line))
    if cases == 0:
        raise Failure(f"{name}: {filters[-1] if filters else 'its binary'} matches no test case")
    return cases


def registered(build, selection):
    """{entry: {"report": name or None, "cases": n}} for the tests `selection` picks."""
    listing = subprocess.run(["ctest", "--test-dir", build, "-N", "--show-only=json-v1", *selection],
                             capture_output=True, text=True, check=False)
    if listing.returncode != 0:
        raise Failure(f"ctest -N failed: {one_line(listing.stderr)}")
    tests = json.loads(listing.stdout).get("tests", [])
    if not tests:
        raise Failure(f"no test is registered for {' '.join(selection) or 'this run'} in {build}")
    entries, problems, listings = {}, [], {}
    # A GoogleTest binary run by an entry without its own report would write
    # the report named after the binary, another entry's.
    binaries = {programs_of(test.get("command"))[-1] for test in tests
                if own_report(properties_of(test)) and programs_of(test.get("command"))}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for test in tests:
            name, properties = test["name"], properties_of(test)
            report = None if properties.get("DISABLED") else own_report(properties)
            entries[name] = {"report": report, "cases": 1}
            if report is None:
                shared = binaries.intersection(programs_of(test.get("command")))
                if shared and not properties.get("DISABLED"):
                    problems.append(f"{name} runs {shared.pop()} without a report of its own "
                                    "(pollwick_own_gtest_report)")
                continue
            if not test.get("command"):
                problems.append(f"{name}: its program was not built")
                continue
            listings[name] = pool.submit(listed_cases, name, test["command"], properties)
        for name, listing in listings.items():
            try:
                entries[name]["cases"] = listing.result()
            except (Failure, OSError, subprocess.TimeoutExpired) as error:
                problems.append(str(error))
    if problems:
        raise Failure("\n".join(problems))
    return entries


def gtest_results(folder, entry, report):
    """(passed, reported, [(name, reason)]) of one GoogleTest entry's report."""
    path = os.path.join(folder, report)
    if not os.path.isfile(path):
        raise Failure(f"{entry} wrote no report ({path})")
    passed, reported, not_run = 0, 0, []
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        reported += 1
        name = f"{case.get('classname', '?')}.{case.get('name', '?')}"
        skipped = case.find("skipped")
        if skipped is not None:
            # The message starts with the file and line of the skip.
            message = skipped.get("message", "")
            reason = one_line(message.split("\n", 1)[1] if "\n" in message else "")
            not_run.append((f"{name} ({entry})", reason or "skipped without a reason"))
        elif case.get("status") == "notrun" or case.get("result") == "suppressed":
            not_run.append((f"{name} ({entry})", "disabled"))
        elif case.find("failure") is None and case.find("error") is None:
            passed += 1
    return passed, reported, not_run


def results(junit, folder, entries):
    """(passed, reported, [(name, reason)]) of the run; a Failure when it does not add up."""
    passed, reported_in_all, not_run, problems = 0, 0, [], []
    ran = {case.get("name", "?"): case for case in ElementTree.parse(junit).getroot().iter("testcase")}
    for entry, wanted in sorted(entries.items()):
        if wanted["report"] is not None:
            try:
                cases_passed, reported, skipped = gtest_results(folder, entry, wanted["report"])
            except Failure as error:
                problems.append(str(error))
                continue
            passed += cases_passed
            reported_in_all += reported
            not_run += skipped
            if reported != wanted["cases"]:
                problems.append(f"{entry} reported {reported} cases of the {wanted['cases']} registered")
            continue
        case = ran.get(entry)
        if case is None:
            problems.append(f"{entry} is not in CTest's report")
            continue
        reported_in_all += 1
        output = case.findtext("system-out") or ""
        skipped = case.find("skipped")
        if skipped is not None:
            reason = one_line(output)[-REASON_CHARACTERS:] or skipped.get("message", "")
            not_run.append((entry, reason or "skipped without a reason"))
        elif case.get("status") == "disabled":
            not_run.append((entry, "disabled"))
        elif case.get("status") == "run" and case.find("failure") is None and case.find("error") is None:
            passed += 1
    if problems:
        raise Failure("\n".join(problems))
    return passed, reported_in_all, not_run


def main():
    try:
        if len(sys.argv) >= 4 and sys.argv[1] == "--registered":
            entries = registered(sys.argv[3], sys.argv[4:])
            with open(sys.argv[2], "w", encoding="utf-8") as out:
                json.dump(entries, out, indent=1, sort_keys=True)
            return 0
        if len(sys.argv) != 4:
            sys.exit(__doc__)
        with open(sys.argv[3], encoding="utf-8") as registered_file:
            entries = json.load(registered_file)
        passed, reported, not_run = results(sys.argv[1], sys.argv[2], entries)
    except (OSError, ValueError, ElementTree.ParseError) as error:
        sys.exit(f"The test reports could not be read: {error}")
    except Failure as error:
        sys.exit(str(error))
    print(passed, sum(entry["cases"] for entry in entries.values()), reported)
    for name, reason in sorted(not_run):
        print(f"{name}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
