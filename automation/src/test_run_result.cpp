#include "pollwick/automation/test_run_result.hpp"

#include <utility>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/json_writer.hpp"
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

std::optional<std::int64_t> readOptionalInt64(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return v->int64();
  return std::nullopt;
}

void requireRecordObject(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
}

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

void TestStopReason::write(json::Writer& w) const {
  w.beginObject();
  w.key("code");
  w.string(rawValue(code));
  w.key("detail");
  w.validText(detail);
  if (stepIndex) {
    w.key("stepIndex");
    w.integer(*stepIndex);
  }
  w.endObject();
}

TestStopReason TestStopReason::fromJSON(const json::In& in) {
  requireRecordObject(in);
  TestStopReason r;
  r.code = json::readStopCode(in["code"]);
  r.stepIndex = readOptionalInt64(in, "stepIndex");
  r.detail = in["detail"].string();
  return r;
}

// MARK: - Log lines

void TestLogEntry::write(json::Writer& w) const {
  w.beginObject();
  w.key("id");
  w.string(id.text());
  w.key("level");
  w.string(rawValue(level));
  w.key("message");
  w.validText(message);
  if (stepIndex) {
    w.key("stepIndex");
    w.integer(*stepIndex);
  }
  w.key("time");
  w.number(time);
  w.endObject();
}

TestLogEntry TestLogEntry::fromJSON(const json::In& in) {
  requireRecordObject(in);
  TestLogEntry e;
  e.id = json::readUUID(in["id"]);
  e.time = in["time"].number();
  e.stepIndex = readOptionalInt64(in, "stepIndex");
  e.level = json::readLogLevel(in["level"]);
  e.message = in["message"].string();
  return e;
}

// MARK: - Results

void TestRunResult::write(json::Writer& w, DateForm dates) const {
  w.beginObject();
  w.key("commandsSent");
  w.integer(commandsSent);
  w.key("confirmations");
  writeConfirmations(w, confirmations);
  w.key("deviceLabel");
  w.validText(deviceLabel);
  w.key("finishedAt");
  json::writeDate(w, finishedAt, dates);
  w.key("id");
  w.string(id.text());
  w.key("log");
  w.beginArray();
  for (const TestLogEntry& line : log) line.write(w);
  w.endArray();
  w.key("outcome");
  w.string(rawValue(outcome));
  w.key("profileName");
  w.validText(profileName);
  w.key("profileRevision");
  w.integer(profileRevision);
  w.key("results");
  w.beginArray();
  for (const CommandResult& r : results) w.value(r.toJSON(dates));
  w.endArray();
  w.key("sequenceID");
  w.string(sequenceID.text());
  w.key("sequenceName");
  w.validText(sequenceName);
  w.key("startedAt");
  json::writeDate(w, startedAt, dates);
  if (stopReason) {
    w.key("stopReason");
    stopReason->write(w);
  }
  w.endObject();
}

TestRunResult TestRunResult::fromJSON(const json::In& in, DateForm dates) {
  requireRecordObject(in);
  TestRunResult r;
  r.id = json::readUUID(in["id"]);
  r.sequenceID = json::readUUID(in["sequenceID"]);
  r.sequenceName = in["sequenceName"].string();
  r.profileName = in["profileName"].string();
  r.profileRevision = in["profileRevision"].int64();
  r.deviceLabel = in["deviceLabel"].string();
  r.startedAt = json::readDate(in["startedAt"], dates);
  r.finishedAt = json::readDate(in["finishedAt"], dates);
  r.outcome = json::readOutcome(in["outcome"]);
  r.commandsSent = in["commandsSent"].int64();
  r.log = json::readList(in["log"], [](const json::In& v) { return TestLogEntry::fromJSON(v); });
  r.results = json::readList(in["results"], [dates](const json::In& v) { return CommandResult::fromJSON(v, dates); });
  const json::In answers = in["confirmations"];
  requireRecordObject(answers);
  for (std::string& key : answers.keys()) {
    const bool answer = answers[key].boolean();
    r.confirmations.emplace(std::move(key), answer);
  }
  if (const auto v = in.optional("stopReason")) r.stopReason = TestStopReason::fromJSON(*v);
  return r;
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
