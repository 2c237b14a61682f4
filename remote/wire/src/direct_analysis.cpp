#include "pollwick/remote_wire/direct_analysis.hpp"

#include <fmt/format.h>

#include "pollwick/core/json_impl.hpp"

#include "payload_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"

namespace pollwick {

namespace {

constexpr std::size_t snapshotMaxEntries = DirectAnalysisSnapshot::maxEntries;
constexpr std::size_t snapshotMaxBytesPerStep = DirectAnalysisSnapshot::maxBytesPerStep;

// A step read with its bytes refused by their count first.
ProbeStep readSnapshotStep(const json::In& in) {
  if (const auto bytes = in.optional("bytes"); bytes && bytes->isArray()) {
    if (bytes->size() > snapshotMaxBytesPerStep) {
      bytes->fail(json::JSONError::Kind::dataCorrupted,
                  fmt::format("{} bytes, more than {}", bytes->size(), snapshotMaxBytesPerStep));
    }
  }
  return ProbeStep::fromJSON(in);
}

// Keeps the last `most` elements of `list`, in their order.
template <class T>
void keepNewestEntries(std::vector<T>& list, std::size_t most) {
  if (list.size() > most) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(most));
}

}  // namespace

// DirectAnalysisAction.

std::uint64_t DirectAnalysisAction::deviceID() const {
  return std::visit([](const auto& c) { return c.deviceID; }, value);
}

PermissionLevel DirectAnalysisAction::requiredPermission() const {
  switch (kind()) {
    case Kind::status: return PermissionLevel::viewOnly;
    case Kind::start:
    case Kind::cancel: return PermissionLevel::deviceDiagnostics;
    case Kind::addObservation:
    case Kind::sendToDiscovery: return PermissionLevel::captureControl;
  }
  return PermissionLevel::testAutomation;
}

std::string DirectAnalysisAction::summary() const {
  const std::uint64_t device = deviceID();
  switch (kind()) {
    case Kind::status: return fmt::format("Direct Analysis status of device {}", device);
    case Kind::start: return fmt::format("Start Direct Analysis on device {}", device);
    case Kind::cancel: return fmt::format("Stop Direct Analysis on device {}", device);
    case Kind::addObservation:
      return fmt::format("Add LED observation \"{}\" for device {}", title(std::get<AddObservation>(value).state),
                         device);
    case Kind::sendToDiscovery: return fmt::format("Send Direct Analysis of device {} to Command Discovery", device);
  }
  return {};
}

namespace {
constexpr std::string_view directActionCases[] = {"status", "start", "cancel", "addObservation", "sendToDiscovery"};
}  // namespace

void DirectAnalysisAction::writeJSON(json::Writer& w) const {
  remote_json::beginCase(w, directActionCases[value.index()]);
  if (const auto* o = std::get_if<AddObservation>(&value)) {
    w.key("cause");
    w.string(rawValue(o->cause));
    w.key("deviceID");
    w.integer(o->deviceID);
    w.key("note");
    remote_json::writeText(w, o->note);
    w.key("state");
    w.string(rawValue(o->state));
  } else {
    w.key("deviceID");
    w.integer(deviceID());
  }
  remote_json::endCase(w);
}

DirectAnalysisAction DirectAnalysisAction::readJSON(const json::In& in) {
  const auto [index, c] =
      remote_json::readCase(in, {directActionCases[0], directActionCases[1], directActionCases[2], directActionCases[3], directActionCases[4]});
  const std::uint64_t device = c["deviceID"].uint64();
  switch (static_cast<Kind>(index)) {
    case Kind::status: return status(device);
    case Kind::start: return start(device);
    case Kind::cancel: return cancel(device);
    case Kind::addObservation:
      return addObservation(device, remote_json::readRawValue(c["state"], ledStateFromRaw),
                            remote_json::readRawValue(c["cause"], observationCauseFromRaw), c["note"].string());
    case Kind::sendToDiscovery: return sendToDiscovery(device);
  }
  return status(device);
}

// DirectAnalysisRequest.

void DirectAnalysisRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("action");
  action.writeJSON(w);
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

DirectAnalysisRequest DirectAnalysisRequest::readJSON(const json::In& in) {
  DirectAnalysisRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.action = DirectAnalysisAction::readJSON(in["action"]);
  return r;
}

// DirectAnalysisSnapshot.

DirectAnalysisSnapshot DirectAnalysisSnapshot::bounded(bool keepPayloads, std::string_view reason) const {
  DirectAnalysisSnapshot out = *this;
  keepNewestEntries(out.activity, snapshotMaxEntries);
  keepNewestEntries(out.steps, snapshotMaxEntries);
  for (ProbeStep& step : out.steps) {
    if (!step.bytes) continue;
    if (keepPayloads) {
      if (step.bytes->size() > snapshotMaxBytesPerStep) step.bytes->resize(snapshotMaxBytesPerStep);
    } else {
      step.bytes.reset();
      step.withheldReason = std::string(reason);
    }
  }
  if (!keepPayloads) {
    out.payloadsIncluded = false;
    out.payloadNote = std::string(reason);
  }
  return out;
}

void DirectAnalysisSnapshot::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("activity");
  remote_json::checkCount(w, activity.size(), snapshotMaxEntries);
  w.beginArray();
  for (const auto& e : activity) w.value(e.toJSON(remoteDateForm));
  w.endArray();
  w.key("deviceID");
  w.integer(deviceID);
  w.key("deviceName");
  remote_json::writeText(w, deviceName);
  remote_json::writeOptionalUUID(w, "discoverySessionID", discoverySessionID);
  w.key("interfaces");
  w.beginArray();
  for (const auto& i : interfaces) w.value(i.toJSON());
  w.endArray();
  w.key("isBiometricDevice");
  w.boolean(isBiometricDevice);
  w.key("lastRunCancelled");
  w.boolean(lastRunCancelled);
  remote_json::writeOptionalDate(w, "lastRunStartedAt", lastRunStartedAt);
  w.key("limitations");
  remote_json::writeTexts(w, limitations);
  w.key("observations");
  w.beginArray();
  for (const auto& o : observations) o.write(w, remoteDateForm);
  w.endArray();
  w.key("payloadNote");
  remote_json::writeText(w, payloadNote);
  w.key("payloadsIncluded");
  w.boolean(payloadsIncluded);
  w.key("readTimeouts");
  w.integer(readTimeouts);
  w.key("runCount");
  w.integer(runCount);
  w.key("running");
  w.boolean(running);
  remote_json::writeOptionalUUID(w, "sessionID", sessionID);
  w.key("sessionName");
  remote_json::writeText(w, sessionName);
  w.key("stages");
  w.beginArray();
  for (const auto& s : stages) w.value(s.toJSON());
  w.endArray();
  w.key("steps");
  remote_json::checkCount(w, steps.size(), snapshotMaxEntries);
  w.beginArray();
  for (const auto& s : steps) {
    if (s.bytes) remote_json::checkCount(w, s.bytes->size(), snapshotMaxBytesPerStep);
    w.value(s.toJSON());
  }
  w.endArray();
  w.key("transfersByPollwick");
  w.integer(transfersByPollwick);
  w.key("vidPid");
  remote_json::writeText(w, vidPid);
  w.endObject();
}

DirectAnalysisSnapshot DirectAnalysisSnapshot::readJSON(const json::In& in) {
  DirectAnalysisSnapshot s;
  s.sessionID = remote_json::readOptionalUUID(in, "sessionID");
  s.sessionName = in["sessionName"].string();
  s.deviceID = in["deviceID"].uint64();
  s.deviceName = in["deviceName"].string();
  s.vidPid = in["vidPid"].string();
  s.isBiometricDevice = in["isBiometricDevice"].boolean();
  s.running = in["running"].boolean();
  s.stages = json::readList(in["stages"], [](const json::In& v) { return StageResult::fromJSON(v); });
  s.activity = remote_json::readBoundedList(in["activity"], snapshotMaxEntries, [](const json::In& v) {
    return ActivityEntry::fromJSON(v, remoteDateForm);
  });
  s.steps = remote_json::readBoundedList(in["steps"], snapshotMaxEntries, readSnapshotStep);
  s.interfaces = json::readList(in["interfaces"], [](const json::In& v) { return InterfaceAccess::fromJSON(v); });
  s.observations =
      json::readList(in["observations"], [](const json::In& v) { return LEDObservation::fromJSON(v, remoteDateForm); });
  s.runCount = in["runCount"].int64();
  s.lastRunStartedAt = remote_json::readOptionalDate(in, "lastRunStartedAt");
  s.lastRunCancelled = in["lastRunCancelled"].boolean();
  s.transfersByPollwick = in["transfersByPollwick"].int64();
  s.readTimeouts = in["readTimeouts"].int64();
  s.discoverySessionID = remote_json::readOptionalUUID(in, "discoverySessionID");
  s.payloadsIncluded = in["payloadsIncluded"].boolean();
  s.payloadNote = in["payloadNote"].string();
  s.limitations = remote_json::readTexts(in["limitations"]);
  return s;
}

// DirectAnalysisReply.

void DirectAnalysisReply::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("final");
  w.boolean(final);
  w.key("message");
  remote_json::writeText(w, message);
  w.key("requestID");
  w.integer(requestID);
  if (snapshot) {
    w.key("snapshot");
    snapshot->writeJSON(w);
  }
  w.key("succeeded");
  w.boolean(succeeded);
  w.endObject();
}

DirectAnalysisReply DirectAnalysisReply::readJSON(const json::In& in) {
  DirectAnalysisReply r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.final = in["final"].boolean();
  r.succeeded = in["succeeded"].boolean();
  r.message = in["message"].string();
  if (const auto v = in.optional("snapshot")) r.snapshot = DirectAnalysisSnapshot::readJSON(*v);
  return r;
}

// Hashes.

std::size_t hashValue(const DirectAnalysisAction& action) {
  Hasher h;
  h.add(action.value.index());
  h.add(action.deviceID());
  if (const auto* o = std::get_if<DirectAnalysisAction::AddObservation>(&action.value)) {
    h.add(static_cast<std::uint64_t>(o->state));
    h.add(static_cast<std::uint64_t>(o->cause));
    h.addText(o->note);
  }
  return h.value();
}

std::size_t hashValue(const DirectAnalysisRequest& request) {
  Hasher h;
  h.add(request.requestID);
  h.add(hashValue(request.action));
  return h.value();
}

namespace {
template <class T>
void addSnapshotList(Hasher& h, const std::vector<T>& list) {
  h.add(list.size());
  for (const auto& v : list) h.add(hashValue(v));
}
}  // namespace

std::size_t hashValue(const DirectAnalysisSnapshot& s) {
  Hasher h;
  remote_json::addOptionalUUID(h, s.sessionID);
  h.addText(s.sessionName);
  h.add(s.deviceID);
  h.addText(s.deviceName);
  h.addText(s.vidPid);
  h.add(s.isBiometricDevice);
  h.add(s.running);
  addSnapshotList(h, s.stages);
  addSnapshotList(h, s.activity);
  addSnapshotList(h, s.steps);
  addSnapshotList(h, s.interfaces);
  addSnapshotList(h, s.observations);
  h.addSigned(s.runCount);
  remote_json::addOptionalDate(h, s.lastRunStartedAt);
  h.add(s.lastRunCancelled);
  h.addSigned(s.transfersByPollwick);
  h.addSigned(s.readTimeouts);
  remote_json::addOptionalUUID(h, s.discoverySessionID);
  h.add(s.payloadsIncluded);
  h.addText(s.payloadNote);
  remote_json::addTexts(h, s.limitations);
  return h.value();
}

std::size_t hashValue(const DirectAnalysisReply& reply) {
  Hasher h;
  h.add(reply.requestID);
  h.add(reply.final);
  h.add(reply.succeeded);
  h.addText(reply.message);
  h.add(reply.snapshot.has_value());
  if (reply.snapshot) h.add(hashValue(*reply.snapshot));
  return h.value();
}

}  // namespace pollwick
