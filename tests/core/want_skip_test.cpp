// A test that wants something the machine lacks skips, except in CI, where
// it fails with its reason.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scoped_environment.hpp"
#include "test_paths.hpp"

namespace pollwick::want_skip_test {

void wantATool() { POLLWICK_SKIP_FOR_WANT("xmllint" << " is not installed"); }

struct Reported {
  int count = 0;
  bool failed = false;
  bool skipped = false;
  std::string message;
};

// What wantATool reports with CI set to `ci` (unset for nothing).
Reported resultWith(const std::optional<std::string>& ci) {
  testing::ScopedEnvironmentVariable variable("CI", ci);
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    wantATool();
  }
  Reported reported{results.size()};
  if (results.size() > 0) {
    const ::testing::TestPartResult& result = results.GetTestPartResult(0);
    reported.failed = result.fatally_failed();
    reported.skipped = result.skipped();
    reported.message = result.message();
  }
  return reported;
}

TEST(WantSkipTest, FailsWithTheReasonInCI) {
  for (const char* ci : {"1", "true", "yes"}) {
    const auto result = resultWith(std::string(ci));
    EXPECT_EQ(result.count, 1) << ci;
    EXPECT_TRUE(result.failed) << ci;
    EXPECT_NE(result.message.find("CI must have this (scripts/install-deps.sh installs the tools, packages and "
                                  "locale; the shared fixtures hold the recordings): xmllint is not installed"),
              std::string::npos)
        << result.message;
  }
}

TEST(WantSkipTest, SkipsWithTheReasonElsewhere) {
  for (const std::optional<std::string>& ci :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("0"),
        std::optional<std::string>("false")}) {
    const auto result = resultWith(ci);
    EXPECT_EQ(result.count, 1) << ci.value_or("(unset)");
    EXPECT_TRUE(result.skipped) << ci.value_or("(unset)");
    EXPECT_EQ(result.message, "xmllint is not installed");
  }
}

}  // namespace pollwick::want_skip_test
