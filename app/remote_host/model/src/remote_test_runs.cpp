#include "pollwick/app_remote_host/remote_test_runs.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_lab/pending_confirmation.hpp"
#include "pollwick/app_lab/stored_test_run.hpp"
#include "pollwick/app_remote_host/remote_files.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/workspace_selection.hpp"
#include "pollwick/remote_server/server_session.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::remote_host {

std::string profileMismatchText(const DeviceProfile& profile, const USBDevice& device) {
  return fmt::format("The sequence's profile is for {}, not {}.", profile.vidPidText(), device.vidPidText());
}

std::string notThisDeviceText(const DeviceProfile& profile) {
  return fmt::format("The sequence's profile is for {}, not this device.", profile.vidPidText());
}

bool deviceMatches(const DeviceProfile& profile, const USBDevice& device) {
  const std::uint16_t* vendor = device.vendorID.get();
  const std::uint16_t* product = device.productID.get();
  return vendor != nullptr && product != nullptr && *vendor == profile.vendorID && *product == profile.productID;
}

std::vector<RemoteSequenceSummary> sequenceSummaries(const Lab& lab, const std::optional<USBDevice>& device) {
  std::vector<RemoteSequenceSummary> out;
  out.reserve(lab.sequences().size());
  for (const TestSequence& sequence : lab.sequences()) {
    RemoteSequenceSummary summary;
    summary.id = sequence.id;
    summary.name = sequence.name;
    summary.profileID = sequence.profileID;
    summary.stepCount = static_cast<std::int64_t>(sequence.steps.size());
    if (const DeviceProfile* profile = lab.profile(sequence.profileID)) {
      summary.profileName = profile->name;
      summary.vendorID = profile->vendorID;
      summary.productID = profile->productID;
      if (device && !deviceMatches(*profile, *device)) summary.notRunnableReason = notThisDeviceText(*profile);
    } else {
      summary.notRunnableReason = std::string(profileNotHereText);
    }
    out.push_back(std::move(summary));
  }
  return out;
}

RunRequestTexts runRequestTexts(std::string_view client, const TestSequence& sequence, const DeviceProfile& profile,
                                const USBDevice& device) {
  RunRequestTexts texts;
  texts.title = fmt::format("Run a test sequence for {}?", client);
  texts.message = fmt::format(
      "{} asks to run a test sequence on a device connected to this computer. Every command goes through the "
      "command safety checks. Confirmation steps appear on this computer. Emergency Stop on the computer or the "
      "iPad ends the run.",
      client);
  texts.details = {fmt::format("Sequence: {} ({})", sequence.name, countedText(sequence.steps.size(), "step", "steps")),
                   fmt::format("Profile: {}", profile.name),
                   fmt::format("{} ({})", device.displayName(), device.vidPidText())};
  return texts;
}

std::string runStartedLine(std::string_view client, std::string_view sequence, std::string_view device) {
  return fmt::format("Remote Lab: {} runs the test sequence {} on {}.", client, sequence, device);
}

std::string remoteStopLine(std::string_view client) { return fmt::format("Remote Lab: Emergency Stop from {}.", client); }

std::string ownerDisconnectedLine(std::string_view client) {
  return fmt::format("Remote Lab: {} disconnected during its test run, so the run was stopped.", client);
}

void shortenForRemote(TestResultFile& file) {
  std::size_t size = 0;
  try {
    size = file.encoded().size();
  } catch (const std::exception&) {
    // Not measurable (a time that isn't a number): sent as it is.
    return;
  }
  if (size <= maxRemoteResultBytes) return;
  auto keepNewest = [](auto& list, std::size_t count) {
    if (list.size() > count) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count));
  };
  keepNewest(file.result.log, keptLogEntries);
  keepNewest(file.result.results, keptCommandResults);
  file.generator += shortenedNote;
}

USBDevice recordedDevice(const ReportDeviceInfo& info) {
  USBDevice device;
  device.product = info.name;
  device.vendorID = Observed<std::uint16_t>::from(info.vendorID);
  device.productID = Observed<std::uint16_t>::from(info.productID);
  device.serialNumber = Observed<std::string>::from(info.serialNumber);
  for (const ReportFact& fact : info.facts) {
    if (fact.label == "Manufacturer") device.manufacturer = fact.value;
  }
  return device;
}

bool withholdsStoredResponses(const Lab& lab, const StoredTestRun& run, bool payloadsShared) {
  if (!payloadsShared || !run.device) return true;
  if (run.sequence) {
    const DeviceProfile* profile = lab.profile(run.sequence->profileID);
    if (profile && profile->safety.isBiometricDevice) return true;
  }
  return lab.isBiometric(recordedDevice(*run.device));
}

bool countsRunQuestion(const std::optional<std::string>& owner, const std::optional<PendingConfirmation>& pending,
                       const std::optional<WorkspaceSelection>& selection) {
  return owner.has_value() && pending.has_value() &&
         !(selection && selection->kind == WorkspaceSelection::Kind::sequences);
}

}  // namespace pollwick::remote_host

namespace pollwick {

namespace {

TestRunPhase refusedRun(std::string_view reason) { return TestRunPhase{TestRunPhase::Refused{std::string(reason)}}; }
TestRunPhase failedRun(std::string_view reason) { return TestRunPhase{TestRunPhase::Failed{std::string(reason)}}; }
TestRunPhase stoppedRun(std::string_view message) { return TestRunPhase{TestRunPhase::Stopped{std::string(message)}}; }

// The requester owns the running sequence: matched by key, never by an
// empty one.
bool owns(const Lab& lab, const RemoteRequester& requester) {
  return !requester.fingerprint.empty() && lab.remoteRunOwner() == requester.fingerprint;
}

}  // namespace

void RemoteLabModel::sequences(std::optional<std::uint64_t> deviceID, const RemoteRequester&,
                               RemoteLabCompletion<std::vector<RemoteSequenceSummary>> done) {
  const auto application = app_.lock();
  if (!application) return done({});
  std::optional<USBDevice> device;
  if (deviceID) device = application->deviceWithRegistryID(*deviceID);
  done(remote_host::sequenceSummaries(application->lab(), device));
}

void RemoteLabModel::runTest(const UUID& sequenceID, std::uint64_t deviceID, const RemoteRequester& requester,
                             std::function<void(TestRunPhase)> progress, RemoteLabCompletion<TestRunPhase> done) {
  if (!progress) progress = [](TestRunPhase) {};
  // The checks, in order; the first that fails answers.
  const auto application = app_.lock();
  const std::optional<USBDevice> device =
      application ? application->deviceWithRegistryID(deviceID) : std::optional<USBDevice>();
  if (!device) return done(refusedRun(remote_host::deviceNotConnectedText));
  Lab& lab = application->lab();
  const auto& saved = lab.sequences();
  const auto found = std::find_if(saved.begin(), saved.end(), [&](const TestSequence& s) { return s.id == sequenceID; });
  if (found == saved.end()) return done(refusedRun(remote_host::sequenceNotHereText));
  const TestSequence sequence = *found;
  const DeviceProfile* listed = lab.profile(sequence.profileID);
  if (listed == nullptr) return done(refusedRun(remote_host::profileNotHereText));
  const DeviceProfile profile = *listed;
  if (!remote_host::deviceMatches(profile, *device)) {
    return done(refusedRun(remote_host::profileMismatchText(profile, *device)));
  }
  if (lab.runningSequence()) return done(refusedRun(remote_host::alreadyRunningText));

  progress(TestRunPhase{TestRunPhase::AwaitingMacConfirmation{std::string(remote_host::awaitingConfirmationText)}});
  remote_host::RunRequestTexts texts = remote_host::runRequestTexts(requester.name, sequence, profile, *device);
  ask(std::move(texts.title), std::move(texts.message), std::move(texts.details), std::string(remote_host::runAllowTitle),
      requester.fingerprint, PermissionLevel::testAutomation,
      [model = weak_from_this(), sequence, profile, device = *device, requester, progress, done](bool allowed) {
        const auto m = model.lock();
        // The question a lowering withdrew: the run never starts.
        if (m && m->listedPermission(requester.fingerprint, requester.permission) < PermissionLevel::testAutomation) {
          return done(refusedRun(ServerSession::stoppedByPermissionText));
        }
        if (!allowed || !m) return done(refusedRun(remote_host::notConfirmedText));
        m->startRun(sequence, profile, device, requester, progress, done);
      });
}

// From the user's yes to the start of the run, in one turn of the main
// thread: nothing else can start a run between the second look and this one.
void RemoteLabModel::startRun(const TestSequence& sequence, const DeviceProfile& profile, const USBDevice& device,
                              const RemoteRequester& requester, std::function<void(TestRunPhase)> progress,
                              RemoteLabCompletion<TestRunPhase> done) {
  const auto application = app_.lock();
  if (!application || !application->deviceWithRegistryID(device.id) || application->lab().runningSequence()) {
    return done(failedRun(remote_host::runnerGoneText));
  }
  Lab& lab = application->lab();
  lab.remoteRunOwner.set(requester.fingerprint);
  progress(TestRunPhase{TestRunPhase::Started{sequence.name, device.displayName()}});
  console(ConsoleEntry::Level::warning, remote_host::runStartedLine(requester.name, sequence.name, device.displayName()));
  // Decided once: the same for every line and the result.
  const bool withheld = !requester.payloadsShared || profile.safety.isBiometricDevice || lab.isBiometric(device);
  auto sink = [withheld, progress](const TestLogEntry& entry) {
    TestLogEntry copy = entry;
    if (withheld) copy.message = remote_host::maskResponseBytes(copy.message);
    progress(TestRunPhase{TestRunPhase::Log{std::move(copy)}});
  };
  lab.runSequence(sequence, device, std::move(sink),
                  [app = std::weak_ptr<AppModel>(application), withheld, done](std::optional<StoredTestRun> stored) {
                    if (const auto a = app.lock(); a && a->lab().remoteRunOwner()) a->lab().remoteRunOwner.set(std::nullopt);
                    if (!stored || !stored->sequence) return done(failedRun(remote_host::noRunResultText));
                    TestResultFile file = TestResultFile::make(stored->generator, *stored->sequence, stored->result);
                    if (withheld) file = remote_host::withholdDeviceResponses(std::move(file));
                    remote_host::shortenForRemote(file);
                    done(TestRunPhase{TestRunPhase::Finished{std::move(file)}});
                  });
}

void RemoteLabModel::stopTest(const RemoteRequester& requester, std::string, RemoteLabCompletion<TestRunPhase> done) {
  const auto application = app_.lock();
  if (!application) return done(stoppedRun(remote_host::remoteLabOffText));
  Lab& lab = application->lab();
  if (!lab.runningSequence() || !owns(lab, requester)) return done(stoppedRun(remote_host::noRunOfYoursText));
  console(ConsoleEntry::Level::error, remote_host::remoteStopLine(requester.name));
  lab.emergencyStop();
  done(stoppedRun(remote_host::stoppedOnComputerText));
}

void RemoteLabModel::sessionEnded(const RemoteRequester& requester, std::function<void()> done) {
  // Matched by key alone: a request asked through any of the client's
  // connections ends with this one. Its waiting start requests are
  // refused before its run is stopped.
  if (!requester.fingerprint.empty()) refuseApprovals(requester.fingerprint);
  if (const auto application = app_.lock()) {
    Lab& lab = application->lab();
    if (lab.runningSequence() && owns(lab, requester)) {
      console(ConsoleEntry::Level::error, remote_host::ownerDisconnectedLine(requester.name));
      lab.emergencyStop();
    }
  }
  done();
}

// The approval window's requests, and a client's run waiting on a question
// the test sequence pane doesn't show.
std::size_t RemoteLabModel::waitingRequests() const {
  std::size_t count = approvals().size();
  if (const auto application = app_.lock()) {
    const Lab& lab = application->lab();
    if (remote_host::countsRunQuestion(lab.remoteRunOwner(), lab.pendingConfirmation(), application->selection())) {
      ++count;
    }
  }
  return count;
}

void RemoteLabModel::watchWaitingRequests() {
  waitingWatch_.clear();
  auto changed = [this] { waitingChanged_.emit(); };
  waitingWatch_ += approvals.connectChange(changed);
  if (const auto application = app_.lock()) {
    Lab& lab = application->lab();
    waitingWatch_ += lab.remoteRunOwner.connectChange(changed);
    waitingWatch_ += lab.pendingConfirmation.connectChange(changed);
    waitingWatch_ += application->selection.connectChange(changed);
  }
}

}  // namespace pollwick
