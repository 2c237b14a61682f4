#include "pollwick/automation/test_execution_history.hpp"

#include <algorithm>
#include <iterator>

#include "pollwick/core/json_impl.hpp"

#include "automation_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"

namespace pollwick {

namespace {

using Entry = TestExecutionHistory::Entry;

constexpr auto historyEntryFields = record::fields(
    record::field("id", &Entry::id), record::field("sequenceID", &Entry::sequenceID),
    record::field("sequenceName", &Entry::sequenceName), record::field("profileName", &Entry::profileName),
    record::field("profileRevision", &Entry::profileRevision), record::field("deviceLabel", &Entry::deviceLabel),
    record::field("startedAt", &Entry::startedAt), record::field("finishedAt", &Entry::finishedAt),
    record::field("outcome", &Entry::outcome, record::rawText(&json::readOutcome)),
    record::field("stopReason", &Entry::stopReason), record::field("commandsSent", &Entry::commandsSent),
    record::field("failedCommands", &Entry::failedCommands));

constexpr auto historyFields = record::fields(
    record::field("format", &TestExecutionHistory::format),
    record::field("formatVersion", &TestExecutionHistory::formatVersion),
    record::field("entries", &TestExecutionHistory::entries, record::list(record::object(historyEntryFields))));

}  // namespace

Entry Entry::make(const TestRunResult& result) {
  Entry e;
  e.id = result.id;
  e.sequenceID = result.sequenceID;
  e.sequenceName = result.sequenceName;
  e.profileName = result.profileName;
  e.profileRevision = result.profileRevision;
  e.deviceLabel = result.deviceLabel;
  e.startedAt = result.startedAt;
  e.finishedAt = result.finishedAt;
  e.outcome = result.outcome;
  e.stopReason = result.stopReason;
  e.commandsSent = result.commandsSent;
  e.failedCommands = static_cast<std::int64_t>(
      std::count_if(result.results.begin(), result.results.end(), [](const CommandResult& r) { return !r.passed(); }));
  return e;
}

void TestExecutionHistory::append(const TestRunResult& result) {
  entries.push_back(Entry::make(result));
  if (entries.size() > maximumEntries) {
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - maximumEntries));
  }
}

std::vector<Entry> TestExecutionHistory::entriesForSequence(const UUID& sequenceID) const {
  std::vector<Entry> out;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
               [&](const Entry& e) { return e.sequenceID == sequenceID; });
  return out;
}

Bytes TestExecutionHistory::encoded() const {
  return automation_json::encode([this](json::Writer& w) { record::writeObject(w, *this, historyFields); });
}

TestExecutionHistory TestExecutionHistory::decode(ByteSpan bytes) { return decode(automation_json::textOf(bytes)); }

TestExecutionHistory TestExecutionHistory::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  TestExecutionHistory h = record::readObject<TestExecutionHistory>(json::In(document), historyFields);
  automation_json::checkHeader(h.format, h.formatVersion, formatTag, currentVersion);
  return h;
}

TestExecutionHistory TestExecutionHistory::readFile(const std::filesystem::path& path) {
  return automation_json::readFile<TestExecutionHistory>(path, maxFileBytes);
}

void TestExecutionHistory::writeFile(const std::filesystem::path& path) const { writeFileAtomically(path, encoded()); }

std::size_t hashValue(const Entry& e) {
  Hasher h;
  h.add(hashValue(e.id));
  h.add(hashValue(e.sequenceID));
  h.addText(e.sequenceName);
  h.addText(e.profileName);
  h.addSigned(e.profileRevision);
  h.addText(e.deviceLabel);
  h.addDouble(e.startedAt.sinceReferenceDate);
  h.addDouble(e.finishedAt.sinceReferenceDate);
  h.addText(rawValue(e.outcome));
  h.add(e.stopReason.has_value());
  if (e.stopReason) h.add(hashValue(*e.stopReason));
  h.addSigned(e.commandsSent);
  h.addSigned(e.failedCommands);
  return h.value();
}

std::size_t hashValue(const TestExecutionHistory& history) { return record::hash(history, historyFields); }

}  // namespace pollwick
