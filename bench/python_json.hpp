#pragma once

// Python's json beside ours: the time of `json.loads` and of `json.dumps`
// (compact) of one payload, and a benchmark row timed against one of them.
// Needs the tests' helpers for outside programs (tests/support/
// external_tools), which bench/CMakeLists.txt adds to the benchmarks that
// use this.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "bench_support.hpp"
#include "external_tools.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick::bench {

// Seconds each of json.loads and json.dumps (compact) of `payload` take in
// Python, the mean of `rounds` rounds; zeros in the smoke run or without
// python3.
inline std::pair<double, double> pythonJSONTimes(const Bytes& payload, int rounds) {
  double loads = 0;
  double dumps = 0;
  if (smokeRun() || !testing::findProgram("python3")) return {0, 0};
  testing::TemporaryFolder folder("pollwick-bench-");
  if (folder.path().empty()) return {0, 0};
  std::ofstream(folder.path() / "payload.json", std::ios::binary)
      .write(reinterpret_cast<const char*>(payload.data()), static_cast<std::streamsize>(payload.size()));
  std::ofstream(folder.path() / "python_json.py")
      << "import json, sys, time\n"
         "text = open(sys.argv[1], encoding='utf-8').read()\n"
         "rounds = " << rounds << "\n"
         "t = time.perf_counter()\n"
         "for _ in range(rounds):\n"
         "    doc = json.loads(text)\n"
         "loads = (time.perf_counter() - t) / rounds\n"
         "t = time.perf_counter()\n"
         "for _ in range(rounds):\n"
         "    out = json.dumps(doc, separators=(',', ':'), ensure_ascii=False)\n"
         "dumps = (time.perf_counter() - t) / rounds\n"
         "print(f'{loads:.9f} {dumps:.9f}')\n";
  const auto [out, status] = testing::runCommand("python3 " + testing::shellQuoted(folder.path() / "python_json.py") +
                                                 " " + testing::shellQuoted(folder.path() / "payload.json"));
  if (status == 0) std::sscanf(out.c_str(), "%lf %lf", &loads, &dumps);
  return {loads, dumps};
}

// Times `work` per iteration and reports `payload_KiB`, bytes per second
// and, when Python's time is known, `python_s` and `of_python` (ours over
// Python's).
template <class Work>
void againstPython(benchmark::State& state, double python, const Bytes& payload, Work&& work) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double mine = total / static_cast<double>(state.iterations());
  state.counters["payload_KiB"] = static_cast<double>(payload.size()) / 1024;
  if (python > 0) {
    state.counters["python_s"] = python;
    state.counters["of_python"] = mine / python;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(payload.size()) * state.iterations());
}

}  // namespace pollwick::bench
