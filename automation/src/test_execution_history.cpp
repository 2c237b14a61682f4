#include "pollwick/automation/test_execution_history.hpp"

#include <algorithm>
#include <iterator>

#include "pollwick/core/json_impl.hpp"

#include "automation_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"

namespace pollwick {

namespace {

using Entry = TestExecutionHistory::Entry;

void writeEntry(json::Writer& w, const Entry& e) {
  w.beginObject();
  w.key("commandsSent");
  w.integer(e.commandsSent);
  w.key("deviceLabel");
  w.validText(e.deviceLabel);
  w.key("failedCommands");
  w.integer(e.failedCommands);
  w.key("finishedAt");
  json::writeDate(w, e.finishedAt, DateForm::iso8601);
  w.key("id");
  w.string(e.id.text());
  w.key("outcome");
  w.string(rawValue(e.outcome));
  w.key("profileName");
  w.validText(e.profileName);
  w.key("profileRevision");
  w.integer(e.profileRevision);
  w.key("sequenceID");
  w.string(e.sequenceID.text());
  w.key("sequenceName");
  w.validText(e.sequenceName);
  w.key("startedAt");
  json::writeDate(w, e.startedAt, DateForm::iso8601);
  if (e.stopReason) {
    w.key("stopReason");
    e.stopReason->write(w);
  }
  w.endObject();
}

Entry readEntry(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
  Entry e;
  e.id = json::readUUID(in["id"]);
  e.sequenceID = json::readUUID(in["sequenceID"]);
  e.sequenceName = in["sequenceName"].string();
  e.profileName = in["profileName"].string();
  e.profileRevision = in["profileRevision"].int64();
  e.deviceLabel = in["deviceLabel"].string();
  e.startedAt = json::readISODate(in["startedAt"]);
  e.finishedAt = json::readISODate(in["finishedAt"]);
  e.outcome = json::readOutcome(in["outcome"]);
  if (const auto v = in.optional("stopReason")) e.stopReason = TestStopReason::fromJSON(*v);
  e.commandsSent = in["commandsSent"].int64();
  e.failedCommands = in["failedCommands"].int64();
  return e;
}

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
  return automation_json::encode([this](json::Writer& w) {
    w.beginObject();
    w.key("entries");
    w.beginArray();
    for (const Entry& e : entries) writeEntry(w, e);
    w.endArray();
    w.key("format");
    w.validText(format);
    w.key("formatVersion");
    w.integer(formatVersion);
    w.endObject();
  });
}

TestExecutionHistory TestExecutionHistory::decode(ByteSpan bytes) { return decode(automation_json::textOf(bytes)); }

TestExecutionHistory TestExecutionHistory::decode(std::string_view text) {
  const json::Tree document = json::parseTree(text);
  const json::In in(document);
  if (!in.isObject()) in.typeMismatch("an object");
  TestExecutionHistory h;
  h.format = in["format"].string();
  h.formatVersion = in["formatVersion"].int64();
  h.entries = json::readList(in["entries"], readEntry);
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

std::size_t hashValue(const TestExecutionHistory& history) {
  Hasher h;
  h.addText(history.format);
  h.addSigned(history.formatVersion);
  h.add(history.entries.size());
  for (const Entry& e : history.entries) h.add(hashValue(e));
  return h.value();
}

}  // namespace pollwick
