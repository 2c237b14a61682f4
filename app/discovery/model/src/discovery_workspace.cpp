#include "pollwick/app_discovery/discovery_workspace.hpp"

#include <algorithm>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_ui_kit/menu_text.hpp"
#include "pollwick/core/visible_text.hpp"

namespace pollwick::discovery_pane {

const DiscoverySession* currentSession(const Lab& lab) {
  const auto& id = lab.currentDiscoveryID();
  if (!id) return nullptr;
  for (const DiscoverySession& s : lab.discoverySessions()) {
    if (s.id == *id) return &s;
  }
  return nullptr;
}

std::optional<UUID> firstExperimentCapture(const DiscoverySession* session) {
  if (session == nullptr) return std::nullopt;
  for (const SessionCapture& capture : session->captures) {
    if (capture.role == SessionCaptureRole::experiment) return capture.id;
  }
  return std::nullopt;
}

ObservationStart observationAtSelection(const DiscoverySession* session, const std::optional<UUID>& timelineCapture,
                                        const std::optional<std::uint64_t>& selectedTransfer,
                                        const TransferTime& timeOf) {
  ObservationStart start;
  start.captureID = timelineCapture ? timelineCapture : firstExperimentCapture(session);
  // The selected transfer counts only for the timeline's capture.
  if (timelineCapture && selectedTransfer && timeOf) {
    if (const auto time = timeOf(*timelineCapture, *selectedTransfer)) start.time = *time;
  }
  return start;
}

ToolbarState toolbarState(const ToolbarInputs& in) {
  ToolbarState s;
  s.importEnabled = in.hasSession && !in.importRunning;
  s.compareEnabled = in.hasSession && in.captureCount >= 2;
  s.addEventEnabled = in.hasSession && in.captureCount >= 1;
  s.showsStop = in.analysisRunning;
  s.runEnabled = !in.analysisRunning && in.hasSession && in.captureCount >= 1;
  s.sessionMenuEnabled = in.hasSession;
  s.exportEnabled = in.hasSession && in.hasReport;
  s.showsAddLoadedCapture = in.hasSavedCaptures;
  return s;
}

std::vector<SessionMenuEntry> sessionMenuEntries(const std::vector<DiscoverySession>& sessions,
                                                 const std::optional<UUID>& currentID) {
  std::vector<SessionMenuEntry> entries;
  entries.reserve(sessions.size());
  for (const DiscoverySession& s : sessions) {
    entries.push_back({s.id, doubledAmpersands(visibleText(s.name)), currentID == s.id});
  }
  return entries;
}

std::string sessionSwitcherTitle(const DiscoverySession* current) {
  return current != nullptr ? doubledAmpersands(visibleText(current->name)) : std::string("Sessions");
}

std::string sessionFileName(std::string_view sessionName) {
  std::string stem = visibleText(sessionName);
  std::replace(stem.begin(), stem.end(), '/', '-');
  return stem + "." + std::string(DiscoverySession::fileExtension);
}

bool showsLEDWarning(const Lab& lab, const DiscoverySession* session) {
  if (session == nullptr) return false;
  const auto& reports = lab.discoveryReports();
  const auto found = reports.find(session->id);
  return found != reports.end() && found->second.ledDataInsufficient.value_or(false);
}

DiscoveryWorkspace::DiscoveryWorkspace(AppModel& model) : model_(model) {
  // A change of the current session, never its first value.
  connections_ += lab().currentDiscoveryID.connectChange([this] { clearSelectionOnSessionChange(); });
}

Lab& DiscoveryWorkspace::lab() const { return model_.lab(); }

ToolbarState DiscoveryWorkspace::toolbar() const {
  const Lab& l = lab();
  const DiscoverySession* current = currentSession(l);
  ToolbarInputs in;
  in.hasSession = current != nullptr;
  in.captureCount = current ? current->captures.size() : 0;
  in.hasReport = current && l.discoveryReports().contains(current->id);
  in.importRunning = l.importName().has_value();
  in.analysisRunning = l.analysisRunning();
  in.hasSavedCaptures = !l.sessions().empty();
  return toolbarState(in);
}

void DiscoveryWorkspace::chooseTab(CommandDiscoveryTab tab) { lab().discoveryTab.set(tab); }

void DiscoveryWorkspace::chooseCandidate(const std::optional<std::string>& candidateID) {
  lab().discoveryCandidate.set(candidateID);
}

void DiscoveryWorkspace::beginObservation(const std::optional<UUID>& captureID, double time) {
  const auto capture = captureID ? captureID : firstExperimentCapture(currentSession(lab()));
  addingEvent.set(ObservationDraft{UUID::random(), capture, time});
}

void DiscoveryWorkspace::beginObservationAtSelection() {
  Lab& l = lab();
  const ObservationStart start = observationAtSelection(
      currentSession(l), timelineCapture(), l.selectedEventID(),
      [&l](const UUID& captureID, std::uint64_t transferID) -> std::optional<double> {
        // Only a saved capture's own store: the Lab gives the live store for
        // an id it has not saved, whose transfers are not this capture's.
        const auto& saved = l.sessions();
        if (std::none_of(saved.begin(), saved.end(), [&](const Lab::SavedCapture& c) { return c->id == captureID; })) {
          return std::nullopt;
        }
        if (const TransferPointer event = l.store(captureID).event(transferID)) return event->timestamp;
        return std::nullopt;
      });
  addingEvent.set(ObservationDraft{UUID::random(), start.captureID, start.time});
}

void DiscoveryWorkspace::importPickedFile(const std::optional<std::filesystem::path>& file) {
  Lab& l = lab();
  const SessionCaptureRole role = importRole().value_or(SessionCaptureRole::experiment);
  if (file && l.currentDiscoveryID()) {
    if (const auto number = l.importCaptureFile(*file, l.currentDiscoveryID(), role)) askedImport_ = number;
  }
  importRole.set(std::nullopt);
}

void DiscoveryWorkspace::selectSession(const UUID& id) { lab().currentDiscoveryID.set(id); }

void DiscoveryWorkspace::showComparison() {
  if (lab().currentDiscoveryID()) chooseTab(CommandDiscoveryTab::diff);
}

void DiscoveryWorkspace::runAnalysis() {
  Lab& l = lab();
  const auto id = l.currentDiscoveryID();
  if (!id) return;
  l.runDiscoveryAnalysis(*id);
  chooseTab(CommandDiscoveryTab::candidates);
}

void DiscoveryWorkspace::stopAnalysis() { lab().cancelDiscoveryAnalysis(); }

void DiscoveryWorkspace::trashSession() {
  Lab& l = lab();
  if (const auto id = l.currentDiscoveryID()) l.trashDiscoverySession(*id);
}

void DiscoveryWorkspace::addLoadedCapture(const UUID& captureID) {
  Lab& l = lab();
  if (const auto id = l.currentDiscoveryID()) {
    l.addCaptureToDiscoverySession(captureID, *id, SessionCaptureRole::experiment);
  }
}

void DiscoveryWorkspace::openDirectAnalysis() {
  model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::directAnalysis));
}

void DiscoveryWorkspace::clearSelectionOnSessionChange() {
  lab().discoveryCandidate.set(std::nullopt);
  timelineCapture.set(std::nullopt);
  sessionChanged_.emit();
}

}  // namespace pollwick::discovery_pane
