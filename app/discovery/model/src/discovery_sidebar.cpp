#include "pollwick/app_discovery/discovery_sidebar.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include <fmt/format.h>

#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"

namespace pollwick::discovery_pane {

std::string deviceLine(const DiscoverySession& session) {
  std::vector<std::string> parts;
  if (!session.deviceName.empty() && session.deviceName != "—") parts.push_back(session.deviceName);
  const std::string vidPid = session.vidPidText();
  if (!vidPid.empty() && vidPid != "—") parts.push_back(vidPid);
  std::string line;
  for (const std::string& p : parts) {
    if (!line.empty()) line += " · ";
    line += p;
  }
  return line;
}

std::string_view roleTitle(SessionCaptureRole role) {
  return role == SessionCaptureRole::baseline ? "Baseline" : "Experiment";
}

std::string_view roleSymbol(SessionCaptureRole role) {
  return role == SessionCaptureRole::baseline ? "line.diagonal" : "waveform";
}

std::string captureDetailText(const SessionCapture& capture) {
  std::string text = fmt::format("{} · {}", capture.sourceFileName, capture.transferCount);
  if (capture.eventTimeOffset != 0) text += fmt::format(" · {:+.2f} s", capture.eventTimeOffset);
  return text;
}

std::string eventDetailText(const DiscoverySession& session, const ObservationEvent& event) {
  const auto found = std::find_if(session.captures.begin(), session.captures.end(),
                                  [&](const SessionCapture& c) { return c.id == event.captureID; });
  return eventDetailText(event, found == session.captures.end() ? nullptr : &*found);
}

std::string eventDetailText(const ObservationEvent& event, const SessionCapture* capture) {
  // The effective time as DiscoverySession::observationTime sums it.
  double time = event.timestamp + event.correction;
  if (capture) time += capture->eventTimeOffset;
  std::string text = capture ? capture->label : std::string("?");
  text += fmt::format(" · {:.3f} s", time);
  if (event.correction != 0) text += fmt::format(" ({:+.2f})", event.correction);
  return text;
}

std::string pinnedTitle(const EvidenceReference& reference) {
  return fmt::format("{} #{}", reference.captureLabel, reference.transferID);
}

std::vector<std::size_t> sortedEventIndices(const DiscoverySession& session) {
  // The first capture with an id gives its label, as DiscoverySession::capture does.
  std::unordered_map<UUID, const std::string*> labelOf;
  for (const SessionCapture& c : session.captures) labelOf.try_emplace(c.id, &c.label);
  static const std::string none;
  std::vector<const std::string*> labels;
  labels.reserve(session.events.size());
  for (const ObservationEvent& e : session.events) {
    const auto found = labelOf.find(e.captureID);
    labels.push_back(found == labelOf.end() ? &none : found->second);
  }
  std::vector<std::size_t> order(session.events.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // std::string compares as unsigned bytes (char_traits<char>::lt), which is
  // the UTF-8 byte order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (*labels[a] != *labels[b]) return *labels[a] < *labels[b];
    return session.events[a].timestamp < session.events[b].timestamp;
  });
  return order;
}

bool isLoaded(const Lab& lab, const UUID& captureID) {
  const auto& saved = lab.sessions();
  return std::any_of(saved.begin(), saved.end(), [&](const Lab::SavedCapture& c) { return c && c->id == captureID; });
}

void showCaptureInTimeline(DiscoveryWorkspace& workspace, const UUID& captureID) {
  workspace.timelineCapture.set(captureID);
  workspace.chooseTab(CommandDiscoveryTab::timeline);
}

void openCaptureInInspector(AppModel& model, const UUID& captureID) {
  model.lab().inspectorCaptureID.set(captureID);
  model.selection.set(WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));
}

void removeCaptureFromSession(Lab& lab, const UUID& sessionID, const UUID& captureID) {
  lab.updateDiscoverySession(sessionID, [&](DiscoverySession& session) {
    std::erase_if(session.captures, [&](const SessionCapture& c) { return c.id == captureID; });
    std::erase_if(session.events, [&](const ObservationEvent& e) { return e.captureID == captureID; });
  });
}

void removePinnedReference(Lab& lab, const UUID& sessionID, const UUID& referenceID) {
  lab.updateDiscoverySession(sessionID, [&](DiscoverySession& session) {
    std::erase_if(session.pinned, [&](const EvidenceReference& r) { return r.id == referenceID; });
  });
}

void deleteEvent(Lab& lab, const UUID& sessionID, const UUID& eventID) {
  lab.updateDiscoverySession(sessionID, [&](DiscoverySession& session) {
    std::erase_if(session.events, [&](const ObservationEvent& e) { return e.id == eventID; });
  });
}

void showEventInTimeline(Lab& lab, const ObservationEvent& event) { lab.inspectorCaptureID.set(event.captureID); }

}  // namespace pollwick::discovery_pane
