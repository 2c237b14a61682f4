#include "pollwick/remote_wire/test_runs.hpp"

#include "payload_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"

namespace pollwick {

namespace {

constexpr std::string_view testActionCases[] = {"list", "start", "stop"};
constexpr std::string_view testPhaseCases[] = {"sequences", "awaitingMacConfirmation", "started", "log",
                                           "finished",  "refused",                 "failed",  "stopped"};

}  // namespace

// RemoteSequenceSummary.

void RemoteSequenceSummary::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("id");
  w.string(id.text());
  w.key("name");
  remote_json::writeText(w, name);
  remote_json::writeOptionalText(w, "notRunnableReason", notRunnableReason);
  remote_json::writeOptionalInteger(w, "productID", productID);
  w.key("profileID");
  w.string(profileID.text());
  remote_json::writeOptionalText(w, "profileName", profileName);
  w.key("stepCount");
  w.integer(stepCount);
  remote_json::writeOptionalInteger(w, "vendorID", vendorID);
  w.endObject();
}

RemoteSequenceSummary RemoteSequenceSummary::readJSON(const json::In& in) {
  RemoteSequenceSummary s;
  s.id = json::readUUID(in["id"]);
  s.name = in["name"].string();
  s.profileID = json::readUUID(in["profileID"]);
  s.profileName = remote_json::readOptionalText(in, "profileName");
  s.stepCount = in["stepCount"].int64();
  s.vendorID = remote_json::readOptionalInteger<std::uint16_t>(in, "vendorID");
  s.productID = remote_json::readOptionalInteger<std::uint16_t>(in, "productID");
  s.notRunnableReason = remote_json::readOptionalText(in, "notRunnableReason");
  return s;
}

// TestRunAction.

PermissionLevel TestRunAction::requiredPermission() const {
  return kind() == Kind::start ? PermissionLevel::testAutomation : PermissionLevel::viewOnly;
}

void TestRunAction::writeJSON(json::Writer& w) const {
  remote_json::beginCase(w, testActionCases[value.index()]);
  std::visit(remote_json::Cases{
                 [&](const List& c) { remote_json::writeOptionalInteger(w, "deviceID", c.deviceID); },
                 [&](const Start& c) {
                   w.key("deviceID");
                   w.integer(c.deviceID);
                   w.key("sequenceID");
                   w.string(c.sequenceID.text());
                 },
                 [&](const Stop& c) {
                   w.key("reason");
                   remote_json::writeText(w, c.reason);
                 },
             },
             value);
  remote_json::endCase(w);
}

TestRunAction TestRunAction::readJSON(const json::In& in) {
  const auto [index, c] = remote_json::readCase(in, {testActionCases[0], testActionCases[1], testActionCases[2]});
  switch (static_cast<Kind>(index)) {
    case Kind::list: return list(remote_json::readOptionalInteger<std::uint64_t>(c, "deviceID"));
    case Kind::start: return start(json::readUUID(c["sequenceID"]), c["deviceID"].uint64());
    case Kind::stop: return stop(c["reason"].string());
  }
  return list();
}

// TestRunRequest.

void TestRunRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("action");
  action.writeJSON(w);
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

TestRunRequest TestRunRequest::readJSON(const json::In& in) {
  TestRunRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.action = TestRunAction::readJSON(in["action"]);
  return r;
}

// TestRunPhase.

void TestRunPhase::writeJSON(json::Writer& w) const {
  const std::string_view name = testPhaseCases[value.index()];
  std::visit(remote_json::Cases{
                 [&](const Sequences& c) {
                   remote_json::beginCase(w, name);
                   w.key("_0");
                   w.beginArray();
                   for (const auto& s : c.sequences) s.writeJSON(w);
                   w.endArray();
                   remote_json::endCase(w);
                 },
                 [&](const AwaitingMacConfirmation& c) { remote_json::writeTextCase(w, name, c.message); },
                 [&](const Started& c) {
                   remote_json::beginCase(w, name);
                   w.key("device");
                   remote_json::writeText(w, c.device);
                   w.key("sequence");
                   remote_json::writeText(w, c.sequence);
                   remote_json::endCase(w);
                 },
                 [&](const Log& c) {
                   remote_json::beginCase(w, name);
                   w.key("_0");
                   c.entry.write(w);
                   remote_json::endCase(w);
                 },
                 [&](const Finished& c) {
                   remote_json::beginCase(w, name);
                   w.key("_0");
                   c.result.write(w, remoteDateForm);
                   remote_json::endCase(w);
                 },
                 [&](const Refused& c) { remote_json::writeTextCase(w, name, c.reason); },
                 [&](const Failed& c) { remote_json::writeTextCase(w, name, c.reason); },
                 [&](const Stopped& c) { remote_json::writeTextCase(w, name, c.message); },
             },
             value);
}

TestRunPhase TestRunPhase::readJSON(const json::In& in) {
  const auto [index, c] = remote_json::readCase(in, {testPhaseCases[0], testPhaseCases[1], testPhaseCases[2], testPhaseCases[3],
                                                     testPhaseCases[4], testPhaseCases[5], testPhaseCases[6], testPhaseCases[7]});
  switch (static_cast<Kind>(index)) {
    case Kind::sequences:
      return {Sequences{json::readList(c["_0"], [](const json::In& s) { return RemoteSequenceSummary::readJSON(s); })}};
    case Kind::awaitingMacConfirmation: return {AwaitingMacConfirmation{c["_0"].string()}};
    case Kind::started: return {Started{c["sequence"].string(), c["device"].string()}};
    case Kind::log: return {Log{TestLogEntry::fromJSON(c["_0"])}};
    case Kind::finished: return {Finished{TestResultFile::fromJSON(c["_0"], remoteDateForm)}};
    case Kind::refused: return {Refused{c["_0"].string()}};
    case Kind::failed: return {Failed{c["_0"].string()}};
    case Kind::stopped: return {Stopped{c["_0"].string()}};
  }
  return {};
}

// TestRunUpdate.

void TestRunUpdate::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("final");
  w.boolean(final);
  w.key("phase");
  phase.writeJSON(w);
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

TestRunUpdate TestRunUpdate::readJSON(const json::In& in) {
  TestRunUpdate u;
  u.requestID = in["requestID"].integer<std::uint32_t>();
  u.final = in["final"].boolean();
  u.phase = TestRunPhase::readJSON(in["phase"]);
  return u;
}

// Hashes.

std::size_t hashValue(const RemoteSequenceSummary& s) {
  Hasher h;
  h.add(hashValue(s.id));
  h.addText(s.name);
  h.add(hashValue(s.profileID));
  remote_json::addOptionalText(h, s.profileName);
  h.addSigned(s.stepCount);
  remote_json::addOptionalInteger(h, s.vendorID);
  remote_json::addOptionalInteger(h, s.productID);
  remote_json::addOptionalText(h, s.notRunnableReason);
  return h.value();
}

std::size_t hashValue(const TestRunAction& action) {
  Hasher h;
  h.add(action.value.index());
  std::visit(remote_json::Cases{
                 [&](const TestRunAction::List& c) { remote_json::addOptionalInteger(h, c.deviceID); },
                 [&](const TestRunAction::Start& c) {
                   h.add(hashValue(c.sequenceID));
                   h.add(c.deviceID);
                 },
                 [&](const TestRunAction::Stop& c) { h.addText(c.reason); },
             },
             action.value);
  return h.value();
}

std::size_t hashValue(const TestRunRequest& request) {
  Hasher h;
  h.add(request.requestID);
  h.add(hashValue(request.action));
  return h.value();
}

std::size_t hashValue(const TestRunPhase& phase) {
  Hasher h;
  h.add(phase.value.index());
  std::visit(remote_json::Cases{
                 [&](const TestRunPhase::Sequences& c) {
                   h.add(c.sequences.size());
                   for (const auto& s : c.sequences) h.add(hashValue(s));
                 },
                 [&](const TestRunPhase::AwaitingMacConfirmation& c) { h.addText(c.message); },
                 [&](const TestRunPhase::Started& c) {
                   h.addText(c.sequence);
                   h.addText(c.device);
                 },
                 [&](const TestRunPhase::Log& c) { h.add(hashValue(c.entry)); },
                 [&](const TestRunPhase::Finished& c) { h.add(hashValue(c.result)); },
                 [&](const TestRunPhase::Refused& c) { h.addText(c.reason); },
                 [&](const TestRunPhase::Failed& c) { h.addText(c.reason); },
                 [&](const TestRunPhase::Stopped& c) { h.addText(c.message); },
             },
             phase.value);
  return h.value();
}

std::size_t hashValue(const TestRunUpdate& update) {
  Hasher h;
  h.add(update.requestID);
  h.add(update.final);
  h.add(hashValue(update.phase));
  return h.value();
}

}  // namespace pollwick
