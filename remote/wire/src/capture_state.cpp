#include "pollwick/remote_wire/capture_state.hpp"

#include "payload_json.hpp"

namespace pollwick {

namespace {

using CaptureInterface = RemoteCaptureState::Interface;
constexpr auto captureInterfaceFields = record::fields(
    record::field("number", &CaptureInterface::number), record::field("claimed", &CaptureInterface::claimed),
    record::field("reads", &CaptureInterface::reads), record::field("inPipes", &CaptureInterface::inPipes),
    record::field("error", &CaptureInterface::error));

constexpr auto captureStateFields = record::fields(
    record::field("deviceID", &RemoteCaptureState::deviceID),
    record::field("hasHIDInterfaces", &RemoteCaptureState::hasHIDInterfaces),
    record::field("hidRunning", &RemoteCaptureState::hidRunning),
    record::field("hidReports", &RemoteCaptureState::hidReports),
    record::field("hidError", &RemoteCaptureState::hidError),
    record::field("interfaces", &RemoteCaptureState::interfaces),
    record::field("claimingForbiddenReason", &RemoteCaptureState::claimingForbiddenReason),
    record::field("payloadWithheldReason", &RemoteCaptureState::payloadWithheldReason),
    record::field("claimNeedsMacConfirmation", &RemoteCaptureState::claimNeedsMacConfirmation),
    record::field("markers", &RemoteCaptureState::markers));

}  // namespace

void CaptureInterface::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, captureInterfaceFields); }
CaptureInterface CaptureInterface::readJSON(const json::In& in) {
  return remote_json::readRecord<CaptureInterface>(in, captureInterfaceFields);
}
std::size_t hashValue(const CaptureInterface& entry) { return record::hash(entry, captureInterfaceFields); }

void RemoteCaptureState::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, captureStateFields); }
RemoteCaptureState RemoteCaptureState::readJSON(const json::In& in) {
  return remote_json::readRecord<RemoteCaptureState>(in, captureStateFields);
}
std::size_t hashValue(const RemoteCaptureState& state) { return record::hash(state, captureStateFields); }

}  // namespace pollwick
