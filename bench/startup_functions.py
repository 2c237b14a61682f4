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
when start-up's code has changed much. Needs valgrind, xvfb-run and nm.

Valgrind reads the program's symbols only from its .text, so the functions
the link has already moved into the start-up section come out under an
unknown object ("???"); the program's own symbol table (nm) tells which of
those are its.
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


def defined_functions(program):
    """The mangled names of the functions `program` defines (its text symbols, local ones too)."""
    listing = subprocess.run(["nm", "--defined-only", "--format=posix", program], check=True,
                             capture_output=True, text=True).stdout
    return {fields[0] for fields in (line.split() for line in listing.splitlines())
            if len(fields) >= 2 and fields[1] in "TtWw"}


def functions_of(program, profile, defined):
    """The functions of `program` that ran in a callgrind profile (names are given once, then by number): those
    filed under its object, and those under an unknown object that it defines."""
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
                if kind == "fn" and current in (program, "???"):
                    ran.add(number)
    return {names[number] for number in ran if number in names and names[number] in defined}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="a Release build folder holding app/pollwick")
    parser.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "main",
                                                      "startup_functions.txt"))
    arguments = parser.parse_args()
    program = os.path.realpath(os.path.join(arguments.build, "app", "pollwick"))
    functions = set()
    defined = defined_functions(program)
    with tempfile.TemporaryDirectory(prefix="pollwick-profile-") as folder:
        for returning in (False, True):
            profile = os.path.join(folder, f"callgrind-{int(returning)}.out")
            run_once(program, returning, profile)
            ran = functions_of(program, profile, defined)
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
