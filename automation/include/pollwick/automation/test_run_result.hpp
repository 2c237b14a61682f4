#pragma once

// The records a test run leaves behind: the result of a finished run, why
// and where it ended, and the lines of its log. Plain values; their JSON
// form leaves optional members out rather than writing null.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_sending.hpp"

namespace pollwick {

namespace json {
class Writer;
}

struct TestStopReason {
  // The kinds of ending; stored by their raw texts (the case names), shown
  // by their titles in sentence case ("Device disconnected").
  enum class Code {
    completed,
    completedWithFailures,
    invalidSequence,
    alreadyRunning,
    commandFailed,
    assertionFailed,
    confirmationFailed,
    executorError,
    blockedByGate,
    stepTimeout,
    deviceDisconnected,
    emergencyStop,
    stopped,
    maximumDurationExceeded,
    stepLimitExceeded,
  };

  Code code = Code::completed;
  // The 0-based index of the step running or about to run; absent when the
  // ending belongs to no step.
  std::optional<std::int64_t> stepIndex;
  std::string detail;  // often empty, never absent

  // "code", "detail" and, when set, "stepIndex".
  void write(json::Writer& writer) const;
  static TestStopReason fromJSON(const json::In& in);

  friend bool operator==(const TestStopReason&, const TestStopReason&) = default;
};

std::string_view rawValue(TestStopReason::Code code);
std::string_view title(TestStopReason::Code code);
std::optional<TestStopReason::Code> stopCodeFromRaw(std::string_view raw);
// The fifteen codes, from completed to stepLimitExceeded.
std::span<const TestStopReason::Code> allStopCodes();

struct TestLogEntry {
  enum class Level { info, pass, fail, error, stop };

  UUID id;
  double time = 0;  // seconds since the run's start, on a monotonic clock
  std::optional<std::int64_t> stepIndex;  // absent for lines about the whole run
  Level level = Level::info;
  std::string message;

  // "id", "level", "message", "time" and, when set, "stepIndex".
  void write(json::Writer& writer) const;
  static TestLogEntry fromJSON(const json::In& in);

  // `time` compares as an exact floating-point value.
  friend bool operator==(const TestLogEntry&, const TestLogEntry&) = default;
};

std::string_view rawValue(TestLogEntry::Level level);
std::optional<TestLogEntry::Level> testLogLevelFromRaw(std::string_view raw);

struct TestRunResult {
  // The overall verdict; stored by its raw text, shown by its title in title
  // case ("Device Disconnected").
  enum class Outcome { passed, failed, stopped, emergencyStopped, disconnected, invalid };

  UUID id;
  UUID sequenceID;
  std::string sequenceName;  // at the time of the run
  std::string profileName;
  std::int64_t profileRevision = 0;
  std::string deviceLabel;
  Date startedAt;   // wall clock
  Date finishedAt;  // wall clock, when the result was made
  // How long the run took, in seconds, on the runner's monotonic clock: the
  // dates keep whole seconds in a file, this keeps the run's own length. A
  // file written before it was kept has none.
  std::optional<double> duration;
  Outcome outcome = Outcome::passed;
  std::int64_t commandsSent = 0;  // sends that returned a result: as many as `results`
  std::vector<TestLogEntry> log;
  std::vector<CommandResult> results;
  // The operator's answers: "<step number>: <question>" to yes (true), or to
  // no or no answer (false).
  std::map<std::string, bool> confirmations;
  std::optional<TestStopReason> stopReason;

  // The record's object, dates in `dates`; "stopReason" only when set.
  void write(json::Writer& writer, DateForm dates) const;
  static TestRunResult fromJSON(const json::In& in, DateForm dates);

  friend bool operator==(const TestRunResult&, const TestRunResult&) = default;
};

std::string_view rawValue(TestRunResult::Outcome outcome);
std::string_view title(TestRunResult::Outcome outcome);
std::optional<TestRunResult::Outcome> outcomeFromRaw(std::string_view raw);

namespace json {
// The raw text of each enumeration; any other text fails with dataCorrupted
// naming it.
TestStopReason::Code readStopCode(const In& in);
TestLogEntry::Level readLogLevel(const In& in);
TestRunResult::Outcome readOutcome(const In& in);
}  // namespace json

std::size_t hashValue(const TestStopReason& r);
std::size_t hashValue(const TestLogEntry& e);
std::size_t hashValue(const TestRunResult& r);

}  // namespace pollwick

template <>
struct std::hash<pollwick::TestStopReason> {
  std::size_t operator()(const pollwick::TestStopReason& r) const { return pollwick::hashValue(r); }
};
template <>
struct std::hash<pollwick::TestLogEntry> {
  std::size_t operator()(const pollwick::TestLogEntry& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::TestRunResult> {
  std::size_t operator()(const pollwick::TestRunResult& r) const { return pollwick::hashValue(r); }
};
