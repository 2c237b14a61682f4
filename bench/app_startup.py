#!/usr/bin/env python3
"""Start-up of pollwick against a bare Qt Widgets program, in one run.

Both programs start on the same Xvfb (QT_QPA_PLATFORM=xcb), each from a fresh
HOME and fresh XDG folders, in turn (the order turning each round), several
times each, pinned with Xvfb to two cores (0 and 1 unless --cores says
others). For every start it takes

  - the time from just before the process is made to the X server mapping its
    first window: another client of the server (startup_map_watch) notes the
    map as the server reports it, and the window's _NET_WM_PID names the
    process; this is the start the targets are set for;
  - the time to that window's first frame painted after its first exposure
    (the program writes a CLOCK_MONOTONIC stamp to the FIFO named by
    POLLWICK_FIRST_EXPOSURE_MARK), which adds the first paint of the window's
    content;
  - the resident memory (VmRSS) a fixed time after that (each program's file
    read into the page cache first), with its parts:
    private memory, mapped files (the program and its libraries) and shared
    memory (mostly the window's pixels, 4 MiB for a window of 1280x800);

then ends the program with SIGTERM. It prints the medians of both programs
and pollwick's ratios to the bare program (targets: time to the mapped window
1.8x, memory 1.8x; the first frame's ratio is shown beside it).
No figure is asserted: the exit status is non-zero only when a start fails.

  bench/app_startup.py --build build/bench [--runs 11] [--settle 1.0] [--before old/pollwick] [--cores 2,3]
                       [--returning]  (the welcome flow done: pollwick opens on its device list)
  POLLWICK_BENCH_SMOKE=1 (or --smoke): one start each, a short settle.

The build needs the targets pollwick, startup_hello_window and
startup_map_watch (a Release
build, e.g. scripts/bench.sh's build/bench). Arguments Google Benchmark takes
(--benchmark_*) are ignored but for a --benchmark_filter that leaves out
BM_AppStartup, so scripts/bench.sh can pass its own.
"""

import argparse
import json
import os
import re
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

CORES = "0,1"
SCREEN = "1280x800x24"
TIME_TARGET = 1.8
MEMORY_TARGET = 1.8


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.environ.get("POLLWICK_STARTUP_BUILD", "build/bench"),
                        help="the build folder holding app/pollwick and bench/startup_hello_window")
    parser.add_argument("--runs", type=int, default=11, help="starts of each program (default 11)")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="seconds after the first frame before the resident memory is read (default 1.0)")
    parser.add_argument("--timeout", type=float, default=60.0, help="seconds a start may take (default 60)")
    parser.add_argument("--smoke", action="store_true", help="one start each and a short settle")
    parser.add_argument("--returning", action="store_true",
                        help="start as a returning user: the welcome flow done, so pollwick opens on its device list")
    parser.add_argument("--before", help="another pollwick binary (e.g. a copy of an older build) measured in the same run")
    parser.add_argument("--cores", default=CORES,
                        help=f"the cores the programs and Xvfb are pinned to, as taskset -c takes them (default {CORES})")
    parser.add_argument("--on-display", action="store_true", help=argparse.SUPPRESS)
    arguments, rest = parser.parse_known_args()
    unknown = [a for a in rest if not a.startswith("--benchmark")]
    if unknown:
        parser.error("unrecognized arguments: " + " ".join(unknown))
    # scripts/bench.sh passes its filter to every benchmark: this one is BM_AppStartup.
    arguments.skip = any(a.startswith("--benchmark_filter=") and not re.search(a.partition("=")[2], "BM_AppStartup")
                         for a in rest)
    if arguments.smoke or os.environ.get("POLLWICK_BENCH_SMOKE") == "1":
        arguments.smoke = True
        arguments.runs = 1
        arguments.settle = 0.2
    if arguments.runs < 1:
        parser.error("--runs must be at least 1")
    return arguments


def programs(build, before=None):
    found = [("Qt Widgets hello-world", os.path.join(build, "bench", "startup_hello_window")),
             ("pollwick", os.path.join(build, "app", "pollwick"))]
    if before:
        found.append(("pollwick (before)", before))
    for path in [path for _, path in found] + [map_watch(build)]:
        if not os.access(path, os.X_OK):
            sys.exit(f"app_startup: {path} is missing; build the targets pollwick, startup_hello_window and "
                     "startup_map_watch")
    return found


def map_watch(build):
    return os.path.join(build, "bench", "startup_map_watch")


class MapWatch:
    """The outside observer's reports of top-level windows mapped: (CLOCK_MONOTONIC ns, window, process)."""

    def __init__(self, build):
        self.process = subprocess.Popen([map_watch(build)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        self.pending = b""
        if self.line(time.monotonic() + 10) != b"ready":
            self.close()
            raise RuntimeError("startup_map_watch could not watch the X server")

    def line(self, deadline):
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.process.stdout], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 4096)
                if not chunk:
                    return None
                self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line

    def first_map(self, pid, since, deadline):
        """When the server mapped the first top-level window of process `pid` at or after `since` (ns)."""
        while True:
            line = self.line(deadline)
            if line is None:
                return None
            fields = line.split()
            if len(fields) == 4 and fields[0] == b"mapped" and int(fields[1]) >= since and int(fields[3]) == pid:
                return int(fields[1])

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()


def on_own_display(arguments):
    """Runs this script again on a new Xvfb, the whole tree pinned to the chosen cores."""
    for tool in ("xvfb-run", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(f"app_startup: {tool} is not installed")
    command = ["taskset", "-c", arguments.cores, "xvfb-run", "-a", "-s", f"-screen 0 {SCREEN} -nolisten tcp",
               sys.executable, os.path.abspath(__file__), "--on-display", "--build", arguments.build,
               "--runs", str(arguments.runs), "--settle", str(arguments.settle),
               "--timeout", str(arguments.timeout), "--cores", arguments.cores]
    if arguments.smoke:
        command.append("--smoke")
    if arguments.before:
        command += ["--before", arguments.before]
    if arguments.returning:
        command.append("--returning")
    return subprocess.call(command)


RESIDENT_FIELDS = ("VmRSS", "RssAnon", "RssFile", "RssShmem")


def resident_kib(pid):
    """VmRSS and its parts: private memory, mapped files (libraries), shared memory (the window's pixels)."""
    found = {}
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in RESIDENT_FIELDS:
                found[name] = int(value.split()[0])
    if "VmRSS" not in found:
        raise RuntimeError(f"no VmRSS for process {pid}")
    return tuple(found.get(name, 0) for name in RESIDENT_FIELDS)


def stop(process):
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=15)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def fresh_environment(home, returning):
    """The environment of a start from fresh folders under `home` (made here): XDG folders of its own, xcb, the
    C.UTF-8 locale; for a returning user the welcome flow is done. The mark's FIFO is the caller's."""
    environment = {key: value for key, value in os.environ.items()
                   if not key.startswith(("XDG_", "POLLWICK_", "QT_"))}
    environment.update(HOME=home, QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
    for name, folder in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                         ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"),
                         ("XDG_RUNTIME_DIR", "runtime")):
        environment[name] = os.path.join(home, folder)
        os.makedirs(environment[name], mode=0o700)
    if returning:
        folder = os.path.join(environment["XDG_CONFIG_HOME"], "Pollwick")
        os.makedirs(folder, mode=0o700)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as settings:
            json.dump({"macSetupCompleted": True}, settings)
    return environment


def start_once(path, arguments, watch):
    """One start from fresh folders: (milliseconds to the mapped window, to the first frame, KiB resident)."""
    with tempfile.TemporaryDirectory(prefix="pollwick-startup-") as home:
        environment = fresh_environment(home, arguments.returning)
        mark = os.path.join(home, "first-exposure")
        os.mkfifo(mark, 0o600)
        environment["POLLWICK_FIRST_EXPOSURE_MARK"] = mark
        # Opened before the program starts, so its write never waits for us.
        reader = os.open(mark, os.O_RDONLY | os.O_NONBLOCK)
        log_path = os.path.join(home, "output.txt")
        with open(log_path, "wb") as log:
            started = time.monotonic_ns()
            process = subprocess.Popen([path], env=environment, cwd=home, stdin=subprocess.DEVNULL,
                                       stdout=log, stderr=subprocess.STDOUT)
        try:
            text = b""
            deadline = time.monotonic() + arguments.timeout
            while not text.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or process.poll() is not None:
                    break
                ready, _, _ = select.select([reader], [], [], min(left, 0.5))
                if ready:
                    text += os.read(reader, 256)
            if not text.startswith(b"exposed ") or not text.endswith(b"\n"):
                with open(log_path, "rb") as log:
                    output = log.read().decode(errors="replace")
                raise RuntimeError(f"{os.path.basename(path)} showed no window (exit {process.returncode}):\n{output}")
            exposed = int(text.split()[1])
            # The map comes before the first exposure, so its report is there or on its way.
            mapped = watch.first_map(process.pid, started, time.monotonic() + 10)
            if mapped is None:
                raise RuntimeError(f"{os.path.basename(path)} painted a frame, but no map of its window was seen")
            time.sleep(arguments.settle)
            if process.poll() is not None:
                raise RuntimeError(f"{os.path.basename(path)} ended after its first frame ({process.returncode})")
            memory = resident_kib(process.pid)
            stop(process)
            return (mapped - started) / 1e6, (exposed - started) / 1e6, memory
        finally:
            os.close(reader)
            if process.poll() is None:
                process.kill()
                process.wait()


def measure(arguments):
    found = programs(arguments.build, arguments.before)
    watch = MapWatch(arguments.build)
    try:
        return measure_with(arguments, found, watch)
    finally:
        watch.close()


def measure_with(arguments, found, watch):
    print(f"Start to the first mapped window and to its first frame on one Xvfb ({SCREEN}, xcb), cores {arguments.cores}, fresh HOME each start"
          + (" (welcome flow done)" if arguments.returning else "") + "; "
          f"resident memory {arguments.settle:g} s later; {arguments.runs} start(s) each, in turn"
          + ("" if arguments.smoke else ", after one unmeasured start each") + ".")
    # Every page of each program's file in the page cache: a first touch maps
    # the 64 KiB around it from there (the kernel's fault-around), so a file
    # only partly cached would show less of itself resident.
    for _, path in found:
        with open(path, "rb") as program:
            while program.read(1 << 20):
                pass
    if not arguments.smoke:
        for _, path in found:
            start_once(path, arguments, watch)
    figures = {name: ([], [], []) for name, _ in found}
    for run in range(arguments.runs):
        # The order turns each round: a start right after another pollwick
        # finds more of the same libraries in the caches (about 10% faster
        # for the same binary), so no program keeps that place.
        turn = run % len(found)
        for name, path in found[turn:] + found[:turn]:
            mapped, painted, kib = start_once(path, arguments, watch)
            figures[name][0].append(mapped)
            figures[name][1].append(painted)
            figures[name][2].append(kib)
    medians = {}
    for name, (maps, frames, memories) in figures.items():
        parts = [statistics.median(m[i] for m in memories) / 1024 for i in range(len(RESIDENT_FIELDS))]
        medians[name] = (statistics.median(maps), statistics.median(frames), parts[0])
        totals = [m[0] / 1024 for m in memories]
        print(f"  {name:24} mapped {medians[name][0]:6.1f} ms (min {min(maps):.1f}, max {max(maps):.1f}),"
              f" first frame {medians[name][1]:6.1f} ms (min {min(frames):.1f}, max {max(frames):.1f})"
              f"  {parts[0]:6.1f} MiB resident (min {min(totals):.1f}, max {max(totals):.1f};"
              f" private {parts[1]:.1f}, files {parts[2]:.1f}, shared {parts[3]:.1f})")
    bare_map, bare_frame, bare_memory = medians[found[0][0]]
    for name, _ in found[1:]:
        mapped, painted, memory = medians[name]
        print(f"  {name} / hello-world: mapped window {mapped / bare_map:.2f}x (target {TIME_TARGET}x), "
              f"first frame {painted / bare_frame:.2f}x, memory {memory / bare_memory:.2f}x (target {MEMORY_TARGET}x)")
    return 0


def main():
    arguments = parse_arguments()
    if arguments.skip:
        return 0
    arguments.build = os.path.abspath(arguments.build)
    if arguments.before:
        arguments.before = os.path.abspath(arguments.before)
    programs(arguments.build, arguments.before)
    if not arguments.on_display:
        return on_own_display(arguments)
    try:
        return measure(arguments)
    except RuntimeError as error:
        print(f"app_startup: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
