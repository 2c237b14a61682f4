#pragma once

// The short record of past test runs: one entry per run, oldest first, the
// newest 1000 kept on appending ("pollwick.testhistory", version 1, saved as
// "history.json").

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

struct TestExecutionHistory {
  static constexpr std::string_view formatTag = "pollwick.testhistory";
  static constexpr std::int64_t currentVersion = 1;
  static constexpr std::size_t maximumEntries = 1000;
  static constexpr std::string_view fileName = "history.json";
  // The largest history file `readFile` reads: 64 MiB.
  static constexpr std::uint64_t maxFileBytes = std::uint64_t{64} << 20;

  // The summary of one run.
  struct Entry {
    UUID id;  // the result's id
    UUID sequenceID;
    std::string sequenceName;
    std::string profileName;
    std::int64_t profileRevision = 0;
    std::string deviceLabel;
    Date startedAt;
    Date finishedAt;
    TestRunResult::Outcome outcome = TestRunResult::Outcome::passed;
    std::optional<TestStopReason> stopReason;
    std::int64_t commandsSent = 0;
    // The results that did not pass (CommandResult::passed); stored, never
    // worked out again on reading.
    std::int64_t failedCommands = 0;

    static Entry make(const TestRunResult& result);

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  std::string format{formatTag};
  std::int64_t formatVersion = currentVersion;
  std::vector<Entry> entries;  // oldest first

  // Adds the result's entry last and keeps the newest `maximumEntries`.
  void append(const TestRunResult& result);
  // The entries of one sequence, in stored order.
  std::vector<Entry> entriesForSequence(const UUID& sequenceID) const;

  // Pretty-printed, keys sorted by byte order, UUIDs in upper case, dates
  // ISO-8601 text in whole seconds, written as held.
  Bytes encoded() const;
  // Reads a history: the whole document by the strict rules
  // (json::JSONFailure naming the key path), then the format tag
  // (TestSequenceFileFailure notASequence), then the version (2 or more:
  // newerFormat). Every entry read is kept, however many.
  static TestExecutionHistory decode(ByteSpan bytes);
  static TestExecutionHistory decode(std::string_view text);

  // Reads the file at `path`; one above `maxFileBytes` is refused before
  // reading. Throws FileSystemFailure for the file, and what `decode` throws.
  static TestExecutionHistory readFile(const std::filesystem::path& path);
  // Writes `encoded()` to `path` atomically. Throws FileSystemFailure.
  void writeFile(const std::filesystem::path& path) const;

  friend bool operator==(const TestExecutionHistory&, const TestExecutionHistory&) = default;
};

std::size_t hashValue(const TestExecutionHistory::Entry& e);
std::size_t hashValue(const TestExecutionHistory& h);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TestExecutionHistory> {
  std::size_t operator()(const pollwick::TestExecutionHistory& h) const { return pollwick::hashValue(h); }
};
