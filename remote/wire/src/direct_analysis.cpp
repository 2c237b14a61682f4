#include "pollwick/remote_wire/direct_analysis.hpp"

#include <fmt/format.h>

#include "pollwick/core/json_impl.hpp"

#include "payload_json.hpp"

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

using AnalysisStatus = DirectAnalysisAction::Status;
using AnalysisStart = DirectAnalysisAction::Start;
using AnalysisCancel = DirectAnalysisAction::Cancel;
using AnalysisObservation = DirectAnalysisAction::AddObservation;
using AnalysisToDiscovery = DirectAnalysisAction::SendToDiscovery;

constexpr auto ledStateText =
    record::rawText([](const json::In& in) { return remote_json::readRawValue(in, ledStateFromRaw); });
constexpr auto observationCauseText =
    record::rawText([](const json::In& in) { return remote_json::readRawValue(in, observationCauseFromRaw); });

constexpr auto directActionCases = record::cases(
    record::alternative<AnalysisStatus>("status", record::field("deviceID", &AnalysisStatus::deviceID)),
    record::alternative<AnalysisStart>("start", record::field("deviceID", &AnalysisStart::deviceID)),
    record::alternative<AnalysisCancel>("cancel", record::field("deviceID", &AnalysisCancel::deviceID)),
    record::alternative<AnalysisObservation>(
        "addObservation", record::field("deviceID", &AnalysisObservation::deviceID),
        record::field("state", &AnalysisObservation::state, ledStateText),
        record::field("cause", &AnalysisObservation::cause, observationCauseText),
        record::field("note", &AnalysisObservation::note)),
    record::alternative<AnalysisToDiscovery>("sendToDiscovery", record::field("deviceID", &AnalysisToDiscovery::deviceID)));

constexpr auto directAnalysisRequestFields =
    record::fields(record::field("requestID", &DirectAnalysisRequest::requestID),
                   record::field("action", &DirectAnalysisRequest::action));

// A step is written and read with its bytes held to their most by count.
constexpr auto snapshotStepForm = record::custom(
    [](json::Writer& w, const ProbeStep& step, const record::Style&) {
      if (step.bytes) remote_json::checkCount(w, step.bytes->size(), snapshotMaxBytesPerStep);
      w.value(step.toJSON());
    },
    [](const json::In& in, const record::Style&) { return readSnapshotStep(in); });

using AnalysisSnapshot = DirectAnalysisSnapshot;
constexpr auto snapshotFields = record::fields(
    record::field("sessionID", &AnalysisSnapshot::sessionID), record::field("sessionName", &AnalysisSnapshot::sessionName),
    record::field("deviceID", &AnalysisSnapshot::deviceID), record::field("deviceName", &AnalysisSnapshot::deviceName),
    record::field("vidPid", &AnalysisSnapshot::vidPid), record::field("isBiometricDevice", &AnalysisSnapshot::isBiometricDevice),
    record::field("running", &AnalysisSnapshot::running), record::field("stages", &AnalysisSnapshot::stages),
    record::field("activity", &AnalysisSnapshot::activity, record::atMost(snapshotMaxEntries)),
    record::field("steps", &AnalysisSnapshot::steps, record::atMost(snapshotMaxEntries, snapshotStepForm)),
    record::field("interfaces", &AnalysisSnapshot::interfaces), record::field("observations", &AnalysisSnapshot::observations),
    record::field("runCount", &AnalysisSnapshot::runCount), record::field("lastRunStartedAt", &AnalysisSnapshot::lastRunStartedAt),
    record::field("lastRunCancelled", &AnalysisSnapshot::lastRunCancelled),
    record::field("transfersByPollwick", &AnalysisSnapshot::transfersByPollwick),
    record::field("readTimeouts", &AnalysisSnapshot::readTimeouts),
    record::field("discoverySessionID", &AnalysisSnapshot::discoverySessionID),
    record::field("payloadsIncluded", &AnalysisSnapshot::payloadsIncluded),
    record::field("payloadNote", &AnalysisSnapshot::payloadNote), record::field("limitations", &AnalysisSnapshot::limitations));

constexpr auto directAnalysisReplyFields = record::fields(
    record::field("requestID", &DirectAnalysisReply::requestID), record::field("final", &DirectAnalysisReply::final),
    record::field("succeeded", &DirectAnalysisReply::succeeded),
    record::field("message", &DirectAnalysisReply::message), record::field("snapshot", &DirectAnalysisReply::snapshot));

}  // namespace

void DirectAnalysisAction::writeJSON(json::Writer& w) const {
  record::writeWith(w, value, directActionCases, remote_json::style);
}
DirectAnalysisAction DirectAnalysisAction::readJSON(const json::In& in) {
  return {record::readWith<decltype(value)>(in, directActionCases, remote_json::style)};
}
std::size_t hashValue(const DirectAnalysisAction& action) { return record::hashWith(action.value, directActionCases); }

// DirectAnalysisRequest.

void DirectAnalysisRequest::writeJSON(json::Writer& w) const {
  remote_json::writeRecord(w, *this, directAnalysisRequestFields);
}
DirectAnalysisRequest DirectAnalysisRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<DirectAnalysisRequest>(in, directAnalysisRequestFields);
}
std::size_t hashValue(const DirectAnalysisRequest& request) {
  return record::hash(request, directAnalysisRequestFields);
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

void DirectAnalysisSnapshot::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, snapshotFields); }
DirectAnalysisSnapshot DirectAnalysisSnapshot::readJSON(const json::In& in) {
  return remote_json::readRecord<DirectAnalysisSnapshot>(in, snapshotFields);
}
std::size_t hashValue(const DirectAnalysisSnapshot& s) { return record::hash(s, snapshotFields); }

// DirectAnalysisReply.

void DirectAnalysisReply::writeJSON(json::Writer& w) const {
  remote_json::writeRecord(w, *this, directAnalysisReplyFields);
}
DirectAnalysisReply DirectAnalysisReply::readJSON(const json::In& in) {
  return remote_json::readRecord<DirectAnalysisReply>(in, directAnalysisReplyFields);
}
std::size_t hashValue(const DirectAnalysisReply& reply) { return record::hash(reply, directAnalysisReplyFields); }

}  // namespace pollwick
