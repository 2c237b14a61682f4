// Direct Analysis driven from a client: the workspace's own sessions and
// probe, so a run started from an iPad is the same run, on the same
// session, as one started in the Direct Analysis pane. A start needs the
// user's consent once per device and run of the application, is checked
// again after the answer, and is then followed at a fixed interval on the
// main thread, each check sending a fresh snapshot, until the run is no
// longer this session's.

#include "pollwick/app_remote_host/remote_direct_analysis.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "pollwick/app_lab/device_match.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_remote_host/remote_capture_control.hpp"
#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "pollwick/remote_server/server_session.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace remote_host {

std::string analysisQuestionTitle(std::string_view client) {
  return fmt::format("Allow {} to run Direct Analysis?", client);
}

std::string analysisQuestionMessage(std::string_view client) {
  return fmt::format(
      "{} asks to run the read-only Direct Device Analysis on a device connected to this computer. You are asked "
      "once per device until Pollwick quits.",
      client);
}

std::vector<std::string> analysisQuestionDetails(const USBDevice& device, bool biometric) {
  std::vector<std::string> lines{
      fmt::format("{} ({})", device.displayName(), device.vidPidText()),
      "Standard GET requests on endpoint 0, a brief claim of each vendor interface and IN reads. Nothing is written "
      "to the device."};
  if (biometric) lines.emplace_back("Biometric device: this computer's payload policy applies; received bytes aren't shared.");
  return lines;
}

std::string finishedText(std::size_t steps, std::size_t transfers) {
  return fmt::format("Finished: {}, {} by Pollwick.", countedText(static_cast<std::int64_t>(steps), "step", "steps"),
                     countedText(static_cast<std::int64_t>(transfers), "transfer", "transfers"));
}

std::string stoppedBeforeEndText(std::size_t steps) {
  return "Stopped before the end: " + countedText(static_cast<std::int64_t>(steps), "step", "steps") + ".";
}

std::string observationAddedText(std::string_view session) { return fmt::format("Observation added to {}.", session); }

std::string observationNote(std::string_view client, std::string_view note) {
  std::string out = fmt::format("{} (iPad)", client);
  const std::string kept = trimmedWhiteSpace(firstGraphemes(note, maxObservationNoteGraphemes));
  if (!kept.empty()) out += ": " + kept;
  return out;
}

std::string analysisStartedLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} started Direct Analysis of {}.", client, device);
}

std::string analysisStoppedLine(std::string_view client, std::string_view device) {
  return fmt::format("Remote Lab: {} stopped the Direct Analysis of {}.", client, device);
}

const DirectAnalysisSession* directSessionOf(const Lab& lab, const USBDevice& device) {
  const auto& sessions = lab.directSessions();
  if (const auto current = lab.currentDirectID()) {
    const auto found = std::find_if(sessions.begin(), sessions.end(),
                                    [&](const DirectAnalysisSession& s) { return s.id == *current; });
    if (found != sessions.end() && matchesDirectSession(device, *found)) return &*found;
  }
  const auto found = std::find_if(sessions.begin(), sessions.end(),
                                  [&](const DirectAnalysisSession& s) { return matchesDirectSession(device, s); });
  return found != sessions.end() ? &*found : nullptr;
}

DirectAnalysisSession directSessionMade(Lab& lab, const USBDevice& device) {
  if (const DirectAnalysisSession* session = directSessionOf(lab, device)) return *session;
  return lab.createDirectSession(device);
}

namespace {

// The newest `maxEntries` of a list: the snapshot is cut before it is
// copied, so a long run costs no more than a short one.
template <class T>
std::vector<T> newest(const std::vector<T>& all) {
  const std::size_t keep = std::min(all.size(), DirectAnalysisSnapshot::maxEntries);
  return std::vector<T>(all.end() - static_cast<std::ptrdiff_t>(keep), all.end());
}

}  // namespace

DirectAnalysisSnapshot directSnapshot(const Lab& lab, const USBDevice& device, bool payloadsShared) {
  DirectAnalysisSnapshot s;
  s.deviceID = device.id;
  s.deviceName = device.displayName();
  s.limitations = DirectProbe::standardLimitations();
  const bool biometric = lab.isBiometric(device);
  const DirectAnalysisSession* session = directSessionOf(lab, device);
  if (session == nullptr) {
    s.vidPid = device.vidPidText();
    s.isBiometricDevice = biometric;
    for (const DirectStage stage : allDirectStages()) {
      s.stages.push_back(StageResult{stage, StageState::notTested, std::string(notAnalysedText)});
    }
    return s;
  }
  s.sessionID = session->id;
  s.sessionName = session->name;
  s.vidPid = session->vidPidText();
  s.isBiometricDevice = session->isBiometricDevice || biometric;
  s.running = lab.probeRunning() && lab.probeSessionID() == session->id;
  s.stages = lab.directStageResults(*session);
  const DirectProbeRun* last = session->lastRun();
  if (s.running) {
    s.activity = newest(lab.probeLiveActivity());
  } else if (last != nullptr) {
    s.activity = newest(last->activity);
    s.steps = newest(last->steps);
    s.interfaces = last->interfaces;
  }
  s.observations = session->observations;
  s.runCount = static_cast<std::int64_t>(session->runs.size());
  if (last != nullptr) {
    s.lastRunStartedAt = last->startedAt;
    s.lastRunCancelled = last->cancelled;
    s.transfersByPollwick = static_cast<std::int64_t>(last->transfers.size());
    // Counted in place: pipeReads() would copy every step, bytes and all.
    s.readTimeouts = std::count_if(last->steps.begin(), last->steps.end(), [](const ProbeStep& step) {
      return (step.kind == ProbeStepKind::bulkIn || step.kind == ProbeStepKind::interruptIn) &&
             step.outcome == ProbeStepOutcome::timeout;
    });
  }
  s.discoverySessionID = session->discoverySessionID;
  s.payloadsIncluded = true;
  const bool shared = payloadsShared && !s.isBiometricDevice;
  return s.bounded(shared, s.isBiometricDevice ? biometricReason : notSharedReason);
}

}  // namespace remote_host

// Named, not anonymous: the library may be built as one unit.
namespace direct_analysis_parts {

using Level = ConsoleEntry::Level;

// One request of a client, carried through its waits; it answers once.
struct DirectRequest {
  std::weak_ptr<RemoteLabModel> host;
  std::shared_ptr<Executor> main;
  USBDevice device;  // as found when the request arrived
  std::uint32_t requestID = 0;
  RemoteRequester requester;
  std::function<void(DirectAnalysisReply)> progress;
  RemoteLabCompletion<DirectAnalysisReply> answer;

  std::shared_ptr<AppModel> application() const {
    const auto h = host.lock();
    return h ? h->app() : nullptr;
  }

  // A reply with a snapshot built now; without the application, the
  // answer of a device that isn't connected.
  DirectAnalysisReply reply(bool final, bool succeeded, std::string message) const {
    DirectAnalysisReply r;
    r.requestID = requestID;
    r.final = final;
    r.succeeded = succeeded;
    r.message = std::move(message);
    if (const auto a = application()) {
      r.snapshot = remote_host::directSnapshot(a->lab(), device, requester.payloadsShared);
    } else {
      r.message = std::string(remote_host::deviceNotConnectedText);
      r.succeeded = false;
      r.final = true;
    }
    return r;
  }
  void finish(bool succeeded, std::string_view message) const { answer(reply(true, succeeded, std::string(message))); }

  void status(Lab& lab) const {
    const bool found = remote_host::directSessionOf(lab, device) != nullptr;
    finish(true, found ? std::string_view() : remote_host::noSessionYetText);
  }

  void start(RemoteLabModel& h, Lab& lab) const {
    if (lab.probeRunning()) return finish(false, remote_host::analysisRunningText);
    if (h.directConfirmed.contains(device.id)) return begin();
    h.ask(remote_host::analysisQuestionTitle(requester.name), remote_host::analysisQuestionMessage(requester.name),
          remote_host::analysisQuestionDetails(device, lab.isBiometric(device)),
          std::string(remote_host::allowUntilQuitTitle), requester.fingerprint, PermissionLevel::deviceDiagnostics,
          [request = *this](bool allowed) {
            const auto h = request.host.lock();
            // The question a lowering withdrew allows nothing.
            if (h && h->listedPermission(request.requester.fingerprint, request.requester.permission) <
                         PermissionLevel::deviceDiagnostics) {
              return request.finish(false, ServerSession::stoppedByPermissionText);
            }
            if (!allowed || !h) return request.finish(false, remote_host::analysisNotAllowedText);
            h->directConfirmed.insert(request.device.id);
            request.begin();
          });
  }

  // Checked again after the question: the device may have gone or another
  // analysis started meanwhile.
  void begin() const {
    const auto a = application();
    if (!a) return finish(false, remote_host::deviceNotConnectedText);
    Lab& lab = a->lab();
    if (!a->deviceWithRegistryID(device.id) || lab.probeRunning()) {
      return finish(false, remote_host::analysisUnavailableText);
    }
    const DirectAnalysisSession session = remote_host::directSessionMade(lab, device);
    lab.currentDirectID.set(session.id);
    a->appendConsole(Level::request, remote_host::analysisStartedLine(requester.name, device.displayName()));
    if (!lab.startDirectAnalysis(session.id)) return finish(false, remote_host::analysisDidNotStartText);
    follow(session.id);
  }

  void follow(const UUID& sessionID) const {
    const auto a = application();
    if (!a) return finish(false, remote_host::deviceNotConnectedText);
    const Lab& lab = a->lab();
    if (!lab.probeRunning() || lab.probeSessionID() != sessionID) return ended(lab, sessionID);
    const bool waiting = main->postAfter(RemoteLabModel::directPollInterval, [request = *this, sessionID] {
      if (request.progress) request.progress(request.reply(false, true, std::string(remote_host::runningOnComputerText)));
      request.follow(sessionID);
    });
    // No more timers (the program is quitting): the run's end can't be seen.
    if (!waiting) finish(false, remote_host::noAnalysisResultText);
  }

  void ended(const Lab& lab, const UUID& sessionID) const {
    const auto& sessions = lab.directSessions();
    const auto session = std::find_if(sessions.begin(), sessions.end(),
                                      [&](const DirectAnalysisSession& s) { return s.id == sessionID; });
    const DirectProbeRun* last = session != sessions.end() ? session->lastRun() : nullptr;
    if (last == nullptr) return finish(false, remote_host::noAnalysisResultText);
    if (last->cancelled) return finish(true, remote_host::stoppedBeforeEndText(last->steps.size()));
    finish(true, remote_host::finishedText(last->steps.size(), last->transfers.size()));
  }

  // Any connected device with the running session's IDs may stop it.
  void cancel(AppModel& app, Lab& lab) const {
    const auto running = lab.probeSessionID();
    const auto& sessions = lab.directSessions();
    const auto session = std::find_if(sessions.begin(), sessions.end(), [&](const DirectAnalysisSession& s) {
      return running && s.id == *running;
    });
    if (!lab.probeRunning() || session == sessions.end() || !matchesDirectSession(device, *session)) {
      return finish(false, remote_host::noAnalysisRunningText);
    }
    lab.cancelDirectAnalysis();
    app.appendConsole(Level::warning, remote_host::analysisStoppedLine(requester.name, device.displayName()));
    finish(true, remote_host::stoppingText);
  }

  void addObservation(Lab& lab, Date now, const DirectAnalysisAction::AddObservation& sent) const {
    DirectAnalysisSession session = remote_host::directSessionMade(lab, device);
    const std::string name = session.name;
    const auto& sessions = lab.directSessions();
    if (std::any_of(sessions.begin(), sessions.end(), [&](const DirectAnalysisSession& s) { return s.id == session.id; })) {
      session.observations.push_back(LEDObservation{UUID::random(), now, sent.state, sent.cause,
                                                    remote_host::observationNote(requester.name, sent.note)});
      bool stored = true;
      lab.saveDirectSession(std::move(session), [&stored](const std::optional<std::string>& failure) {
        stored = !failure;
      });
      // Told "added" only once it is stored; the Lab says why it isn't.
      if (!stored) return finish(false, remote_host::observationNotStoredText);
    }
    finish(true, remote_host::observationAddedText(name));
  }

  void sendToDiscovery(Lab& lab) const {
    const DirectAnalysisSession* session = remote_host::directSessionOf(lab, device);
    if (session == nullptr) return finish(false, remote_host::noSessionText);
    lab.sendDirectAnalysisToDiscovery(session->id,
                                      [request = *this] { request.finish(true, remote_host::sentToDiscoveryText); });
  }
};

}  // namespace direct_analysis_parts

void RemoteLabModel::directAnalysis(const DirectAnalysisAction& action, std::uint32_t requestID,
                                    const RemoteRequester& requester, std::function<void(DirectAnalysisReply)> progress,
                                    RemoteLabCompletion<DirectAnalysisReply> done) {
  const auto application = app_.lock();
  const auto device = application ? application->deviceWithRegistryID(action.deviceID()) : std::nullopt;
  if (!device) {
    DirectAnalysisReply reply;
    reply.requestID = requestID;
    reply.final = true;
    reply.message = std::string(remote_host::deviceNotConnectedText);
    return done(std::move(reply));
  }
  const direct_analysis_parts::DirectRequest request{weak_from_this(), environment_.main, *device,           requestID,
                                                     requester,        std::move(progress), std::move(done)};
  Lab& lab = application->lab();
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, DirectAnalysisAction::Status>) {
          request.status(lab);
        } else if constexpr (std::is_same_v<A, DirectAnalysisAction::Start>) {
          request.start(*this, lab);
        } else if constexpr (std::is_same_v<A, DirectAnalysisAction::Cancel>) {
          request.cancel(*application, lab);
        } else if constexpr (std::is_same_v<A, DirectAnalysisAction::AddObservation>) {
          request.addObservation(lab, environment_.now(), a);
        } else {
          request.sendToDiscovery(lab);
        }
      },
      action.value);
}

}  // namespace pollwick
