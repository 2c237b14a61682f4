#include "pollwick/remote_wire/test_runs.hpp"

#include "payload_json.hpp"

namespace pollwick {

namespace {

constexpr auto sequenceSummaryFields = record::fields(
    record::field("id", &RemoteSequenceSummary::id), record::field("name", &RemoteSequenceSummary::name),
    record::field("profileID", &RemoteSequenceSummary::profileID),
    record::field("profileName", &RemoteSequenceSummary::profileName),
    record::field("stepCount", &RemoteSequenceSummary::stepCount),
    record::field("vendorID", &RemoteSequenceSummary::vendorID),
    record::field("productID", &RemoteSequenceSummary::productID),
    record::field("notRunnableReason", &RemoteSequenceSummary::notRunnableReason));

using TestListAction = TestRunAction::List;
using TestStartAction = TestRunAction::Start;
using TestStopAction = TestRunAction::Stop;

constexpr auto testActionCases = record::cases(
    record::alternative<TestListAction>("list", record::field("deviceID", &TestListAction::deviceID)),
    record::alternative<TestStartAction>("start", record::field("sequenceID", &TestStartAction::sequenceID),
                                     record::field("deviceID", &TestStartAction::deviceID)),
    record::alternative<TestStopAction>("stop", record::field("reason", &TestStopAction::reason)));

constexpr auto testRunRequestFields = record::fields(record::field("requestID", &TestRunRequest::requestID),
                                                     record::field("action", &TestRunRequest::action));

// `started` holds "sequence" and "device", every other case its one value
// under "_0".
constexpr auto testPhaseCases = record::cases(
    record::alternative<TestRunPhase::Sequences>("sequences",
                                                 record::field("_0", &TestRunPhase::Sequences::sequences)),
    record::alternative<TestRunPhase::AwaitingMacConfirmation>(
        "awaitingMacConfirmation", record::field("_0", &TestRunPhase::AwaitingMacConfirmation::message)),
    record::alternative<TestRunPhase::Started>("started", record::field("sequence", &TestRunPhase::Started::sequence),
                                               record::field("device", &TestRunPhase::Started::device)),
    record::alternative<TestRunPhase::Log>("log", record::field("_0", &TestRunPhase::Log::entry)),
    record::alternative<TestRunPhase::Finished>("finished", record::field("_0", &TestRunPhase::Finished::result)),
    record::alternative<TestRunPhase::Refused>("refused", record::field("_0", &TestRunPhase::Refused::reason)),
    record::alternative<TestRunPhase::Failed>("failed", record::field("_0", &TestRunPhase::Failed::reason)),
    record::alternative<TestRunPhase::Stopped>("stopped", record::field("_0", &TestRunPhase::Stopped::message)));

constexpr auto testRunUpdateFields = record::fields(record::field("requestID", &TestRunUpdate::requestID),
                                                    record::field("final", &TestRunUpdate::final),
                                                    record::field("phase", &TestRunUpdate::phase));

}  // namespace

// RemoteSequenceSummary.

void RemoteSequenceSummary::writeJSON(json::Writer& w) const {
  remote_json::writeRecord(w, *this, sequenceSummaryFields);
}
RemoteSequenceSummary RemoteSequenceSummary::readJSON(const json::In& in) {
  return remote_json::readRecord<RemoteSequenceSummary>(in, sequenceSummaryFields);
}
std::size_t hashValue(const RemoteSequenceSummary& s) { return record::hash(s, sequenceSummaryFields); }

// TestRunAction.

PermissionLevel TestRunAction::requiredPermission() const {
  return kind() == Kind::start ? PermissionLevel::testAutomation : PermissionLevel::viewOnly;
}

void TestRunAction::writeJSON(json::Writer& w) const {
  record::writeWith(w, value, testActionCases, remote_json::style);
}
TestRunAction TestRunAction::readJSON(const json::In& in) {
  return {record::readWith<decltype(value)>(in, testActionCases, remote_json::style)};
}
std::size_t hashValue(const TestRunAction& action) { return record::hashWith(action.value, testActionCases); }

// TestRunRequest.

void TestRunRequest::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, testRunRequestFields); }
TestRunRequest TestRunRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<TestRunRequest>(in, testRunRequestFields);
}
std::size_t hashValue(const TestRunRequest& request) { return record::hash(request, testRunRequestFields); }

// TestRunPhase.

void TestRunPhase::writeJSON(json::Writer& w) const {
  record::writeWith(w, value, testPhaseCases, remote_json::style);
}
TestRunPhase TestRunPhase::readJSON(const json::In& in) {
  return {record::readWith<decltype(value)>(in, testPhaseCases, remote_json::style)};
}
std::size_t hashValue(const TestRunPhase& phase) { return record::hashWith(phase.value, testPhaseCases); }

// TestRunUpdate.

void TestRunUpdate::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, testRunUpdateFields); }
TestRunUpdate TestRunUpdate::readJSON(const json::In& in) {
  return remote_json::readRecord<TestRunUpdate>(in, testRunUpdateFields);
}
std::size_t hashValue(const TestRunUpdate& update) { return record::hash(update, testRunUpdateFields); }

}  // namespace pollwick
