#include "pollwick/automation/test_run_result.hpp"

#include <utility>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace {

using Code = TestStopReason::Code;
using Level = TestLogEntry::Level;
using Outcome = TestRunResult::Outcome;

constexpr auto stopCodes = enumTable<Code>({
    {Code::completed, "completed", "Completed"},
    {Code::completedWithFailures, "completedWithFailures", "Completed with failures"},
    {Code::invalidSequence, "invalidSequence", "Invalid sequence"},
    {Code::alreadyRunning, "alreadyRunning", "Another run in progress"},
    {Code::commandFailed, "commandFailed", "Command failed"},
    {Code::assertionFailed, "assertionFailed", "Assertion failed"},
    {Code::confirmationFailed, "confirmationFailed", "Confirmation failed"},
    {Code::executorError, "executorError", "Executor error"},
    {Code::blockedByGate, "blockedByGate", "Blocked by Command Gate"},
    {Code::stepTimeout, "stepTimeout", "Step timeout"},
    {Code::deviceDisconnected, "deviceDisconnected", "Device disconnected"},
    {Code::emergencyStop, "emergencyStop", "Emergency stop"},
    {Code::stopped, "stopped", "Stopped"},
    {Code::maximumDurationExceeded, "maximumDurationExceeded", "Maximum duration exceeded"},
    {Code::stepLimitExceeded, "stepLimitExceeded", "Step limit exceeded"},
});
constexpr auto stopCodeCases = stopCodes.cases();

constexpr auto outcomes = enumTable<Outcome>({
    {Outcome::passed, "passed", "Passed"},
    {Outcome::failed, "failed", "Failed"},
    {Outcome::stopped, "stopped", "Stopped"},
    {Outcome::emergencyStopped, "emergencyStopped", "Emergency Stop"},
    {Outcome::disconnected, "disconnected", "Device Disconnected"},
    {Outcome::invalid, "invalid", "Invalid Sequence"},
});

// Log levels are stored, never shown by a title of their own.
struct LevelRow {
  Level value;
  std::string_view raw;
};

constexpr auto logLevels = enumTable<LevelRow>({
    {Level::info, "info"},
    {Level::pass, "pass"},
    {Level::fail, "fail"},
    {Level::error, "error"},
    {Level::stop, "stop"},
});

// The answers' keys are the questions people typed; a key that is not valid
// UTF-8 is written with U+FFFD, which may move it in the byte order.
void writeConfirmations(json::Writer& w, const std::map<std::string, bool>& confirmations) {
  bool allValid = true;
  for (const auto& [key, answer] : confirmations) allValid = allValid && isValidUTF8(key);
  std::map<std::string, bool> repaired;
  if (!allValid) {
    for (const auto& [key, answer] : confirmations) repaired.insert_or_assign(validUTF8(key), answer);
  }
  w.beginObject();
  for (const auto& [key, answer] : allValid ? confirmations : repaired) {
    w.key(key);
    w.boolean(answer);
  }
  w.endObject();
}

constexpr auto confirmationsForm = record::custom(
    [](json::Writer& w, const std::map<std::string, bool>& confirmations, const record::Style&) {
      writeConfirmations(w, confirmations);
    },
    [](const json::In& in, const record::Style&) {
      if (!in.isObject()) in.typeMismatch("an object");
      std::map<std::string, bool> confirmations;
      for (std::string& key : in.keys()) {
        const bool answer = in[key].boolean();
        confirmations.emplace(std::move(key), answer);
      }
      return confirmations;
    });

constexpr auto stopReasonFields = record::fields(
    record::field("code", &TestStopReason::code, record::rawText(stopCodes)),
    record::field("stepIndex", &TestStopReason::stepIndex), record::field("detail", &TestStopReason::detail));

constexpr auto logEntryFields = record::fields(
    record::field("id", &TestLogEntry::id), record::field("time", &TestLogEntry::time),
    record::field("stepIndex", &TestLogEntry::stepIndex),
    record::field("level", &TestLogEntry::level, record::rawText(logLevels)),
    record::field("message", &TestLogEntry::message));

constexpr auto runResultFields = record::fields(
    record::field("id", &TestRunResult::id), record::field("sequenceID", &TestRunResult::sequenceID),
    record::field("sequenceName", &TestRunResult::sequenceName),
    record::field("profileName", &TestRunResult::profileName),
    record::field("profileRevision", &TestRunResult::profileRevision),
    record::field("deviceLabel", &TestRunResult::deviceLabel), record::field("startedAt", &TestRunResult::startedAt),
    record::field("finishedAt", &TestRunResult::finishedAt), record::field("duration", &TestRunResult::duration),
    record::field("outcome", &TestRunResult::outcome, record::rawText(outcomes)),
    record::field("commandsSent", &TestRunResult::commandsSent), record::field("log", &TestRunResult::log),
    record::field("results", &TestRunResult::results),
    record::field("confirmations", &TestRunResult::confirmations, confirmationsForm),
    record::field("stopReason", &TestRunResult::stopReason));

}  // namespace

// MARK: - Enumerations

std::string_view rawValue(Code code) { return stopCodes.rawValue(code); }
std::string_view title(Code code) { return stopCodes.title(code); }
std::optional<Code> stopCodeFromRaw(std::string_view raw) { return stopCodes.fromRaw(raw); }
std::span<const Code> allStopCodes() { return stopCodeCases; }

std::string_view rawValue(Level level) { return logLevels.rawValue(level); }
std::optional<Level> testLogLevelFromRaw(std::string_view raw) { return logLevels.fromRaw(raw); }

std::string_view rawValue(Outcome outcome) { return outcomes.rawValue(outcome); }
std::string_view title(Outcome outcome) { return outcomes.title(outcome); }
std::optional<Outcome> outcomeFromRaw(std::string_view raw) { return outcomes.fromRaw(raw); }

namespace json {
Code readStopCode(const In& in) { return stopCodes.read(in); }
Level readLogLevel(const In& in) { return logLevels.read(in); }
Outcome readOutcome(const In& in) { return outcomes.read(in); }
}  // namespace json

// MARK: - Stop reasons

void TestStopReason::write(json::Writer& w) const { record::writeObject(w, *this, stopReasonFields); }

TestStopReason TestStopReason::fromJSON(const json::In& in) {
  return record::readObject<TestStopReason>(in, stopReasonFields);
}

// MARK: - Log lines

void TestLogEntry::write(json::Writer& w) const { record::writeObject(w, *this, logEntryFields); }

TestLogEntry TestLogEntry::fromJSON(const json::In& in) { return record::readObject<TestLogEntry>(in, logEntryFields); }

// MARK: - Results

void TestRunResult::write(json::Writer& w, DateForm dates) const {
  record::writeObject(w, *this, runResultFields, {dates});
}

TestRunResult TestRunResult::fromJSON(const json::In& in, DateForm dates) {
  return record::readObject<TestRunResult>(in, runResultFields, {dates});
}

// MARK: - Hashing

std::size_t hashValue(const TestStopReason& r) {
  Hasher h;
  h.addText(rawValue(r.code));
  h.add(r.stepIndex.has_value());
  h.addSigned(r.stepIndex.value_or(0));
  h.addText(r.detail);
  return h.value();
}

std::size_t hashValue(const TestLogEntry& e) {
  Hasher h;
  h.add(hashValue(e.id));
  h.addDouble(e.time);
  h.add(e.stepIndex.has_value());
  h.addSigned(e.stepIndex.value_or(0));
  h.addText(rawValue(e.level));
  h.addText(e.message);
  return h.value();
}

std::size_t hashValue(const TestRunResult& r) {
  Hasher h;
  h.add(hashValue(r.id));
  h.add(hashValue(r.sequenceID));
  h.addText(r.sequenceName);
  h.addText(r.profileName);
  h.addSigned(r.profileRevision);
  h.addText(r.deviceLabel);
  h.addDouble(r.startedAt.sinceReferenceDate);
  h.addDouble(r.finishedAt.sinceReferenceDate);
  h.add(r.duration.has_value());
  h.addDouble(r.duration.value_or(0));
  h.addText(rawValue(r.outcome));
  h.addSigned(r.commandsSent);
  h.add(r.log.size());
  for (const TestLogEntry& e : r.log) h.add(hashValue(e));
  h.add(r.results.size());
  for (const CommandResult& c : r.results) h.add(hashValue(c));
  h.add(r.confirmations.size());
  for (const auto& [key, answer] : r.confirmations) {
    h.addText(key);
    h.add(answer ? 1 : 0);
  }
  h.add(r.stopReason.has_value());
  if (r.stopReason) h.add(hashValue(*r.stopReason));
  return h.value();
}

}  // namespace pollwick
