#pragma once

// What a user sees without the program's modules (the report PDF writer's,
// the ZIP writer's): the running test again, in a process of its own whose
// modules are looked for in an empty folder ($POLLWICK_MODULE_DIR, which a
// build with tests reads).

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "external_tools.hpp"

namespace pollwick::testing {

// True in the process without modules, where the test goes on to check
// what it sees; in the test's own process, false once that process ran the
// test and it passed.
inline bool insideProcessWithoutModules() {
  if (std::getenv("POLLWICK_TEST_WITHOUT_MODULES") != nullptr) return true;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  TemporaryFolder empty("pollwick-no-modules-");
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto [output, status] =
      runCommand("POLLWICK_TEST_WITHOUT_MODULES=1 POLLWICK_MODULE_DIR=" + shellQuoted(empty.path().string()) + " " +
                 shellQuoted(self) + " " +
                 shellQuoted(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()) + " 2>&1");
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  return false;
}

}  // namespace pollwick::testing
