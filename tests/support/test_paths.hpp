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

// True when the environment variable CI is set to anything but "", "0" or
// "false".
bool runningInCI();

}  // namespace pollwick::testing

// For a test that wants something of the machine (a tool, package, locale
// or recording): skips it with `reason` (anything a gtest message streams),
// but fails it with the reason in CI, whose machine has everything. A test
// skipped by design (run again as a child, or needing what root lacks) uses
// GTEST_SKIP itself.
#define POLLWICK_SKIP_FOR_WANT(reason)                                                           \
  do {                                                                                           \
    if (::pollwick::testing::runningInCI()) {                                                    \
      FAIL() << "CI must have this (scripts/install-deps.sh installs the tools, packages and "  \
                "locale; the shared fixtures hold the recordings): "                             \
             << reason;                                                                          \
    }                                                                                            \
    GTEST_SKIP() << reason;                                                                      \
  } while (false)

// Skips the test when the recordings are missing, but fails it in CI, where
// they must be present.
#define POLLWICK_REQUIRE_FIXTURES()                                                                       \
  do {                                                                                                    \
    if (!std::filesystem::is_directory(::pollwick::testing::fixturesDir())) {                             \
      POLLWICK_SKIP_FOR_WANT("The shared fixtures are not present at " << ::pollwick::testing::fixturesDir()); \
    }                                                                                                     \
  } while (false)
