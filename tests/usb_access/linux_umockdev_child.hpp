#pragma once

// Running this test binary again under a umockdev tool (umockdev-run over a
// recording, or umockdev-wrapper for tests that build their own mocked
// sysfs), with one test selected and an environment that tells it it is
// inside.

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"

namespace pollwick::testing {

// Runs this binary as `<wrapper> env <environment> <this binary>` with only
// `testFilter` selected; gives the output and exit status.
inline std::pair<std::string, int> runUnderUmockdev(const std::string& wrapper, const std::string& environment,
                                      const std::string& testFilter) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  // The mock library is preloaded before the sanitizer's runtime.
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options != '\0') {
    asan = std::string(options) + ":" + asan;
  }
  const std::string command = fmt::format("{} env ASAN_OPTIONS={} {} {} --gtest_filter={} 2>&1", wrapper,
                                          shellQuoted(asan), environment,
                                          shellQuoted(self.string()), shellQuoted(testFilter));
  return runCommand(command);
}

// Whether every tool is on PATH; else names the first missing one.
inline bool toolsPresent(std::initializer_list<const char*> tools, std::string& missing) {
  for (const char* tool : tools) {
    if (!findProgram(tool)) {
      missing = tool;
      return false;
    }
  }
  return true;
}

// In the child (when `variable` names a recording): registers `InsideTest`,
// made with the recording's path, as suite.name; gives whether it did.
template <class InsideTest>
bool registerInsideTest(const char* variable, const char* suite, const char* name, const char* file, int line) {
  const char* recording = std::getenv(variable);
  if (recording == nullptr || *recording == '\0') return false;
  const std::filesystem::path path(recording);
  ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                          [path]() -> ::testing::Test* { return new InsideTest(path); });
  return true;
}

// In the parent: runs the child's `suite` under `wrapper` with `variable`
// naming `recording`; its one test must pass.
inline void expectInsidePasses(const std::string& wrapper, const char* variable,
                               const std::filesystem::path& recording, const std::string& suite) {
  const auto [output, status] =
      runUnderUmockdev(wrapper, std::string(variable) + "=" + shellQuoted(recording.string()), suite + ".*");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace pollwick::testing
