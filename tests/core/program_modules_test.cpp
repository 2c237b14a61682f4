// Where the program's modules are found, and how a module's entry is loaded.

#include "pollwick/core/program_modules.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../support/scoped_environment.hpp"

namespace pollwick {
namespace {

using testing::ScopedEnvironmentVariable;

TEST(ProgramModules, FilesLieBesideTheProgramAndOnlyATestBuildIsPointedElsewhere) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // This test program lies in <build>/tests: a module missing beside it is
  // taken from <build>/app, when that holds it.
  const std::filesystem::path beside = self.parent_path() / "pollwick-zip-writer.so";
  const std::filesystem::path built = self.parent_path().parent_path() / "app/pollwick-zip-writer.so";
  // Unset or empty, the variable names no folder.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnvironmentVariable folder("POLLWICK_MODULE_DIR", value);
    EXPECT_EQ(programModuleFile("pollwick-zip-writer.so", false), beside.string());
    EXPECT_EQ(programModuleFile("pollwick-zip-writer.so", true),
              std::filesystem::exists(built) ? built.string() : beside.string());
    EXPECT_EQ(programModuleFile("no-such-module.so", true), (self.parent_path() / "no-such-module.so").string());
  }
  ScopedEnvironmentVariable folder("POLLWICK_MODULE_DIR", "/opt/elsewhere");
  EXPECT_EQ(programModuleFile("x.so", true), "/opt/elsewhere/x.so");
  EXPECT_EQ(programModuleFile("x.so", false), (self.parent_path() / "x.so").string());
}

TEST(ProgramModules, AnEntryIsFoundOnceOrTheDynamicLinkersReasonIsKept) {
  struct Case {
    std::string file;
    std::string entry;
    std::string problem;  // a part of it; empty when the entry is found
  };
  const Case cases[] = {
      {"/nonexistent/pollwick-nothing.so", "pollwick_nothing", "/nonexistent/pollwick-nothing.so: cannot open shared object file"},
      {"libz.so.1", "pollwick_nothing", "undefined symbol: pollwick_nothing"},
      {"/proc/self/exe", "main", "cannot dynamically load position-independent executable"},
      {"libz.so.1", "zlibVersion", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.entry);
    const ProgramModuleEntry& found = programModuleEntry(c.file, c.entry);
    if (c.problem.empty()) {
      EXPECT_NE(found.function, nullptr);
      EXPECT_EQ(found.problem, "");
    } else {
      EXPECT_EQ(found.function, nullptr);
      EXPECT_NE(found.problem.find(c.problem), std::string::npos) << found.problem;
    }
    // Asked again, the same answer, not a second load.
    EXPECT_EQ(&programModuleEntry(c.file, c.entry), &found);
  }
}

}  // namespace
}  // namespace pollwick
