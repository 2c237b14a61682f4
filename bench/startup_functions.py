#!/usr/bin/env python3
"""Lists the program's functions that run while it starts (startup_functions.txt).

  bench/startup_functions.py --build build/rel [--out app/main/startup_functions.txt]

Runs the program of a Release build under Valgrind's callgrind on a virtual
display (xvfb-run), once as a first run (the welcome flow) and once as a
returning user, each until 3 s after its first frame, and writes the mangled
names of the functions of the program itself that ran, one a line, sorted.
The program's link places these first in its text (app/main/CMakeLists.txt),
so that what a start runs lies together instead of in pages spread over the
whole text. A name that is no longer there places nothing; run this again
when start-up's code has changed much. Needs valgrind and xvfb-run.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_startup  # noqa: E402  (the benchmark's fresh folders)

SCREEN = app_startup.SCREEN


def run_once(program, returning, out):
    with tempfile.TemporaryDirectory(prefix="pollwick-order-") as home:
        environment = app_startup.fresh_environment(home, returning)
        mark = os.path.join(home, "first-exposure")
        os.mkfifo(mark, 0o600)
        environment["POLLWICK_FIRST_EXPOSURE_MARK"] = mark
        script = (f"exec 3<>{mark}\n"
                  f"valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file={out} {program}"
                  " >/dev/null 2>&1 &\n"
                  "pid=$!\nread line <&3\nsleep 3\nkill -TERM $pid\nwait $pid\n")
        subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN} -nolisten tcp", "sh", "-c", script],
                       env=environment, check=True)


def functions_of(program, profile):
    """The functions of `program`'s own object in a callgrind profile (names are given once, then by number)."""
    objects, names, ran, current = {}, {}, set(), None
    with open(profile, errors="replace") as lines:
        for line in lines:
            line = line.rstrip("\n")
            found = re.match(r"^(c?ob)=\((\d+)\)(?: (.*))?$", line)
            if found:
                kind, number, name = found.groups()
                if name:
                    objects[number] = name
                if kind == "ob":
                    current = objects.get(number)
                continue
            found = re.match(r"^(c?fn)=\((\d+)\)(?: (.*))?$", line)
            if found:
                kind, number, name = found.groups()
                if name:
                    names[number] = name
                if kind == "fn" and current == program:
                    ran.add(number)
    return {names[number] for number in ran if number in names}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="a Release build folder holding app/pollwick")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "main",
                                                      "startup_functions.txt"))
    arguments = parser.parse_args()
    program = os.path.realpath(os.path.join(arguments.build, "app", "pollwick"))
    functions = set()
    with tempfile.TemporaryDirectory(prefix="pollwick-profile-") as folder:
        for returning in (False, True):
            profile = os.path.join(folder, f"callgrind-{int(returning)}.out")
            run_once(program, returning, profile)
            ran = functions_of(program, profile)
            # A start runs over a thousand of them: a few mean it was cut short.
            if len(ran) < 100:
                sys.exit(f"startup_functions: only {len(ran)} functions ran in {program}; was its start cut short?")
            functions |= ran
    # Linker script names only: no addresses of unnamed code, no "(below main)".
    kept = sorted(name for name in functions if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_.$]*", name))
    with open(arguments.out, "w", encoding="utf-8") as out:
        out.write("".join(name + "\n" for name in kept))
    print(f"{len(kept)} functions in {arguments.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
