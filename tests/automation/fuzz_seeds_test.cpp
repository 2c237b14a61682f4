// The fuzz target of the three automation readers starts from documents
// these writers wrote, each behind the digit that picks its reader. The test
// checks that the checked-in seeds are still what the writers write;
// POLLWICK_WRITE_FUZZ_SEEDS=1 writes them again.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "automation_fixtures.hpp"
#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/core/files.hpp"
#include "test_paths.hpp"

namespace pollwick::fuzz_seeds_test {

using automation_testing::textOf;

std::vector<std::pair<std::string, std::string>> seeds() {
  const TestSequence sequence = automation_testing::sequence();
  TestSequence newer = sequence;
  newer.formatVersion = 2;
  const TestResultFile result =
      TestResultFile::make("Pollwick 0.1", sequence, automation_testing::runResult());
  TestResultFile otherTag = result;
  otherTag.format = std::string(TestSequence::formatTag);
  TestExecutionHistory history;
  history.append(automation_testing::runResult());
  TestRunResult unfinished = automation_testing::runResult();
  unfinished.stopReason.reset();
  unfinished.results.clear();
  history.append(unfinished);
  return {
      {"sequence.json", "0" + textOf(sequence.encoded())},
      {"sequence_newer.json", "0" + textOf(newer.encoded())},
      {"result.json", "1" + textOf(result.encoded())},
      {"result_other_tag.json", "1" + textOf(otherTag.encoded())},
      {"history.json", "2" + textOf(history.encoded())},
      {"history_empty.json", "2" + textOf(TestExecutionHistory{}.encoded())},
  };
}

TEST(AutomationFuzzSeeds, AreWhatTheWritersWrite) {
  const std::filesystem::path folder = testing::sourceDir() / "fuzz" / "corpus" / "test_automation_files";
  const char* write = std::getenv("POLLWICK_WRITE_FUZZ_SEEDS");
  const bool rewrite = write != nullptr && std::string(write) == "1";
  if (rewrite) std::filesystem::create_directories(folder);
  for (const auto& [name, text] : seeds()) {
    if (rewrite) writeFileAtomically(folder / name, text);
    const Bytes stored = readFileLimited(folder / name, 1 << 20);
    EXPECT_EQ(textOf(stored), text) << name << " (POLLWICK_WRITE_FUZZ_SEEDS=1 writes it again)";
  }
}

}  // namespace pollwick::fuzz_seeds_test
