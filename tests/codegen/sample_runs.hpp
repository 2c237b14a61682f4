#pragma once

// Running generated samples against the fake device libraries: the programs
// and Python used, and one run with its exit status and call log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../support/external_tools.hpp"
#include "../support/test_paths.hpp"

namespace pollwick::codegen_test {

// The tool's path; skips the test without it, but fails it in CI.
#define POLLWICK_REQUIRE_TOOL(variable, finder, what)                                          \
  const std::optional<std::filesystem::path> variable = (finder);                             \
  if (!variable) {                                                                             \
    POLLWICK_SKIP_FOR_WANT(what << " is not installed."); \
  }

// Debian's interpreter, which sees python3-usb, python3-hid and pyflakes
// (a python3 earlier on PATH may be another installation).
inline std::optional<std::filesystem::path> systemPython() {
  const std::filesystem::path debian = "/usr/bin/python3";
  if (std::filesystem::exists(debian)) return debian;
  return testing::findProgram("python3");
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::filesystem::path testSource(const std::string& name) {
  return testing::sourceDir() / "tests" / "codegen" / name;
}

// One run of a sample: its exit status, standard output and what reached
// the fake device, one call per line without the leading time.
struct SampleRun {
  int status = -1;
  std::string output;
  std::vector<std::string> calls;
  std::vector<long long> times;  // ms, one per call
};

struct FakeDevice {
  bool present = true;
  std::string response;  // hex bytes every read returns
  bool shortTransfers = false;
};

inline SampleRun runSample(const std::filesystem::path& folder, const std::string& command, const FakeDevice& device,
                           const std::string& arguments) {
  const std::filesystem::path log = folder / "calls.log";
  std::filesystem::remove(log);
  std::string env = "FAKE_LOG=" + testing::shellQuoted(log.string());
  if (device.present) env += " FAKE_DEVICE=1";
  if (!device.response.empty()) env += " FAKE_RESPONSE=" + testing::shellQuoted(device.response);
  if (device.shortTransfers) env += " FAKE_SHORT=1";
  const auto [output, status] = testing::runCommand("env " + env + " " + command + " " + arguments + " 2>/dev/null");
  SampleRun run;
  run.status = status;
  run.output = output;
  for (const std::string& line : testing::splitText(readText(log), '\n')) {
    if (line.empty()) continue;
    const std::size_t space = line.find(' ');
    run.times.push_back(std::stoll(line.substr(0, space)));
    run.calls.push_back(line.substr(space + 1));
  }
  return run;
}

// The calls that start with one of `prefixes`, with their times.
inline SampleRun onlyCalls(const SampleRun& run, const std::vector<std::string>& prefixes) {
  SampleRun out;
  out.status = run.status;
  out.output = run.output;
  for (std::size_t i = 0; i < run.calls.size(); ++i) {
    for (const std::string& prefix : prefixes) {
      if (run.calls[i].rfind(prefix, 0) == 0) {
        out.calls.push_back(run.calls[i]);
        out.times.push_back(run.times[i]);
        break;
      }
    }
  }
  return out;
}

}  // namespace pollwick::codegen_test
