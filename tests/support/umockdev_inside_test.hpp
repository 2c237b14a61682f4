#pragma once

// Running this test binary again under a umockdev tool (umockdev-run over a
// recording, or umockdev-wrapper for tests that build their own mocked
// sysfs), with one test selected and an environment that tells it it is
// inside.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "umockdev_child.hpp"

namespace pollwick::testing {

// Runs this binary under `wrapper` with only `testFilter` selected; gives
// the output and exit status.
inline std::pair<std::string, int> runUnderUmockdev(const std::string& wrapper, const std::string& environment,
                                                    const std::string& testFilter) {
  return runSelfUnder(wrapper, environment, "--gtest_filter=" + shellQuoted(testFilter));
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
