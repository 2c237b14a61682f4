#pragma once

// Whole generated files compared with golden copies in golden/: the source,
// then its libraries, notes and excluded commands. POLLWICK_WRITE_GOLDEN=1
// rewrites the copies after a deliberate change.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pollwick/codegen/sdk_generator.hpp"
#include "sample_runs.hpp"

namespace pollwick::codegen_test {

// The source, then the libraries, notes and excluded commands.
inline std::string goldenText(const GeneratedCode& code) {
  std::string out = code.source;
  out += "==== libraries\n";
  for (const std::string& line : code.libraries) out += line + "\n";
  out += "==== notes\n";
  for (const std::string& line : code.notes) out += line + "\n";
  out += "==== excluded\n";
  for (const ExcludedCommand& entry : code.excludedCommands) out += entry.name + ": " + entry.reason + "\n";
  return out;
}

inline std::filesystem::path goldenDir() { return testing::sourceDir() / "tests" / "codegen" / "golden"; }

inline bool rewritingGolden() {
  const char* value = std::getenv("POLLWICK_WRITE_GOLDEN");
  return value != nullptr && std::string(value) != "" && std::string(value) != "0";
}

inline void compareWithGolden(const std::string& fileName, const GeneratedCode& code) {
  const std::filesystem::path path = goldenDir() / fileName;
  const std::string actual = goldenText(code);
  if (rewritingGolden()) {
    std::filesystem::create_directories(goldenDir());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  const std::string expected = readText(path);
  ASSERT_FALSE(expected.empty()) << path;
  EXPECT_EQ(actual, expected) << path;
}

}  // namespace pollwick::codegen_test
