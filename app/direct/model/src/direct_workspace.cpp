#include "pollwick/app_direct/direct_workspace.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/app_lab/direct_analysis_report.hpp"
#include "pollwick/app_shell/app_model.hpp"

namespace pollwick::direct_pane {

namespace options_form {

std::string timeoutLabel(std::int64_t milliseconds) { return fmt::format("Read timeout: {} ms", milliseconds); }
std::string attemptsLabel(std::int64_t attempts) { return fmt::format("Reads per IN pipe: {}", attempts); }

}  // namespace options_form

DirectWorkspace::DirectWorkspace(AppModel& model) : model_(model) {}

Lab& DirectWorkspace::lab() const { return model_.lab(); }

ToolbarState DirectWorkspace::toolbar() const {
  const std::optional<DirectAnalysisSession> session = lab().currentDirectSession();
  ToolbarInputs in;
  in.hasSession = session.has_value();
  in.deviceConnected = session && lab().directTargetDevice(*session).has_value();
  in.hasRuns = session && !session->runs.empty();
  in.running = lab().probeRunning();
  return toolbarState(in);
}

void DirectWorkspace::start() {
  if (!lab().currentDirectSession()) return;
  (void)lab().startDirectAnalysis();
}

void DirectWorkspace::stop() { lab().cancelDirectAnalysis(); }

void DirectWorkspace::sendToDiscovery() {
  const std::optional<DirectAnalysisSession> session = lab().currentDirectSession();
  if (!session) return;
  lab().sendDirectAnalysisToDiscovery(session->id);
}

void DirectWorkspace::saveSession() {
  const std::optional<DirectAnalysisSession> session = lab().currentDirectSession();
  if (!session) return;
  AppModel& model = model_;
  const std::string name = session->name;
  // A failure is said by the Lab's write, which keeps the session unsaved.
  lab().saveDirectSession(*session, [&model, name](const std::optional<std::string>& failure) {
    if (!failure) model.appendConsole(ConsoleEntry::Level::info, saveLine(name, failure).text);
  });
}

void DirectWorkspace::showTransfersInInspector() {
  const std::optional<DirectAnalysisSession> session = lab().currentDirectSession();
  if (session) lab().showDirectTransfersInInspector(*session);
}

std::optional<std::string> DirectWorkspace::markdownReport(std::string_view locale) const {
  const std::optional<DirectAnalysisSession> session = lab().currentDirectSession();
  if (!session) return std::nullopt;
  return directAnalysisMarkdown(*session, lab().directStageResults(*session), locale);
}

void DirectWorkspace::askToTrash(const UUID& sessionID) {
  const auto& sessions = lab().directSessions();
  const auto found =
      std::find_if(sessions.begin(), sessions.end(), [&](const DirectAnalysisSession& s) { return s.id == sessionID; });
  if (found != sessions.end()) confirmDelete.set(*found);
}

void DirectWorkspace::answerTrash(bool confirmed) {
  const std::optional<DirectAnalysisSession> held = confirmDelete();
  confirmDelete.set(std::nullopt);
  if (confirmed && held) lab().trashDirectSession(held->id);
}

void DirectWorkspace::createSession(const USBDevice& device) { (void)lab().createDirectSession(device); }

void DirectWorkspace::selectSession(const std::optional<UUID>& id) { lab().currentDirectID.set(id); }

void DirectWorkspace::chooseTab(DirectAnalysisTab tab) { lab().directTab.set(tab); }

void DirectWorkspace::selectStep(const std::optional<UUID>& stepID) { lab().directSelectedStep.set(stepID); }

void DirectWorkspace::recordObservation(LEDState state) {
  lab().addLEDObservation(state, observationCause(), observationNote());
  observationNote.set(std::string());
}

void DirectWorkspace::deleteObservation(const UUID& id) { lab().deleteLEDObservation(id); }

void DirectWorkspace::openProfiles() {
  const auto profiles = WorkspaceSelection::of(WorkspaceSelection::Kind::profiles);
  if (model_.selection() != profiles) model_.setSelection(profiles);
}

void DirectWorkspace::setStandardRequests(bool on) {
  lab().directOptions.update([&](DirectProbeOptions& o) { o.standardRequests = on; });
}
void DirectWorkspace::setReadInPipes(bool on) {
  lab().directOptions.update([&](DirectProbeOptions& o) { o.readInPipes = on; });
}
void DirectWorkspace::setReadTimeoutMs(std::int64_t milliseconds) {
  lab().directOptions.update([&](DirectProbeOptions& o) { o.readTimeoutMs = milliseconds; });
}
void DirectWorkspace::setReadAttempts(std::int64_t attempts) {
  lab().directOptions.update([&](DirectProbeOptions& o) { o.readAttempts = attempts; });
}
void DirectWorkspace::setKeepLargeInboundPayloads(bool on) {
  lab().directOptions.update([&](DirectProbeOptions& o) { o.keepLargeInboundPayloads = on; });
}

}  // namespace pollwick::direct_pane
