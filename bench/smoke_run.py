#!/usr/bin/env python3
"""Runs one benchmark binary for its smoke run and judges every benchmark in it.

Google Benchmark exits 0 when a benchmark stops with SkipWithError, so the
exit code alone passes a benchmark that failed. This reads the run's JSON
report instead:
  - a benchmark whose error message starts with the skip marker
    ("skipped: ", bench::skipForWant in bench_support.hpp) could not run for
    want of a tool or a recording: it is listed, and the run passes;
  - any other error fails the run (exit 1), as does a non-zero exit of the
    binary, a report that cannot be read, and a report of no benchmark at all
    (a filter that matches none, a binary with none registered: Google
    Benchmark then exits 0 and leaves the report empty);
  - a run in which every benchmark was skipped exits 77, which CTest reports
    as skipped (SKIP_RETURN_CODE).

Usage: smoke_run.py [--expect passed|skipped|failed] BINARY [ARGUMENTS...]
With --expect the exit code says whether the run ended as expected (0) or not
(1): the smoke rule's own tests run it on benchmarks planted to fail or skip.
"""

import json
import os
import subprocess
import sys
import tempfile

SKIP_MARKER = "skipped: "
SKIPPED_EXIT = 77


def judge(binary, arguments):
    """Runs the binary; returns (outcome, lines), outcome passed, skipped or failed."""
    with tempfile.TemporaryDirectory(prefix="pollwick-bench-smoke-") as folder:
        report = os.path.join(folder, "report.json")
        command = [binary, *arguments, f"--benchmark_out={report}", "--benchmark_out_format=json"]
        try:
            status = subprocess.call(command)
        except OSError as error:
            return "failed", [f"{binary} could not be run: {error}"]
        if status != 0:
            return "failed", [f"{os.path.basename(binary)} exited with status {status}."]
        try:
            with open(report, encoding="utf-8") as file:
                text = file.read()
            runs = json.loads(text).get("benchmarks", []) if text.strip() else []
        except (OSError, ValueError) as error:
            return "failed", [f"The benchmark report could not be read: {error}"]
    if not runs:
        return "failed", [f"{os.path.basename(binary)} ran no benchmark: its filter matched none, or none is registered."]
    failed, skipped, ran = [], [], 0
    for run in runs:
        if not run.get("error_occurred"):
            ran += 1
            continue
        message = str(run.get("error_message", ""))
        name = run.get("name", "?")
        if message.startswith(SKIP_MARKER):
            skipped.append(f"{name} skipped: {message[len(SKIP_MARKER):]}")
        else:
            failed.append(f"{name} failed: {message}")
    if failed:
        return "failed", failed + skipped
    if skipped and ran == 0:
        return "skipped", skipped
    return "passed", skipped


def main():
    arguments = sys.argv[1:]
    expected = None
    if len(arguments) >= 2 and arguments[0] == "--expect":
        expected, arguments = arguments[1], arguments[2:]
        if expected not in ("passed", "skipped", "failed"):
            sys.exit(f"--expect takes passed, skipped or failed, not {expected}")
    if not arguments:
        sys.exit(__doc__)
    outcome, lines = judge(arguments[0], arguments[1:])
    for line in lines:
        print(line, flush=True)
    print(f"Smoke run {outcome}.", flush=True)
    if expected is not None:
        if outcome != expected:
            print(f"Expected the smoke run to end {expected}.", flush=True)
            return 1
        return 0
    return {"passed": 0, "skipped": SKIPPED_EXIT}.get(outcome, 1)


if __name__ == "__main__":
    sys.exit(main())
