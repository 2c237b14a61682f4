#pragma once

// Where tests find the checkout and the shared real-world recordings. The
// folders come from one generated source file, so a clone at another path
// rebuilds only that file.

#include <filesystem>

#include <gtest/gtest.h>

namespace pollwick::testing {

// The checkout's root folder.
const std::filesystem::path& sourceDir();

// The recordings of real devices and captures made by others: the
// environment's POLLWICK_FIXTURES_DIR, or ../shared/fixtures beside the
// checkout.
std::filesystem::path fixturesDir();

// True when the environment variable CI is set to anything but "" or "0".
bool runningInCI();

}  // namespace pollwick::testing

// Skips the test when the recordings are missing, but fails it in CI, where
// they must be present.
#define POLLWICK_REQUIRE_FIXTURES()                                                          \
  do {                                                                                       \
    if (!std::filesystem::is_directory(::pollwick::testing::fixturesDir())) {                \
      if (::pollwick::testing::runningInCI()) {                                              \
        FAIL() << "The shared fixtures are missing at " << ::pollwick::testing::fixturesDir() \
               << " (CI needs them).";                                                       \
      }                                                                                      \
      GTEST_SKIP() << "The shared fixtures are not present at "                              \
                   << ::pollwick::testing::fixturesDir();                                    \
    }                                                                                        \
  } while (false)
