#pragma once

// The discovery sidebar, its capture rows and event rows without their
// widgets: the texts each row shows, the order of the events, the loaded
// flags, and the changes the rows make. Every change takes the Lab's current
// copy of the session by id and saves it through `Lab.updateDiscoverySession`,
// never the copy a view was built with; a session gone meanwhile changes
// nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {
class AppModel;
class Lab;
}  // namespace pollwick

namespace pollwick::discovery_pane {

class DiscoveryWorkspace;

namespace sidebar_texts {
inline constexpr std::string_view sessionSection = "Session";
inline constexpr std::string_view capturesSection = "Captures";
inline constexpr std::string_view eventsSection = "Events";
inline constexpr std::string_view pinnedSection = "From Protocol Inspector";
inline constexpr std::string_view importHint =
    "Import a baseline (device idle) and experiment captures (device doing something).";
inline constexpr std::string_view noEvents = "No observations yet.";
inline constexpr std::string_view biometricBanner =
    "Biometric device: payloads are left out of reports by default, large device-to-host payloads aren't stored, "
    "and authentication, enrollment or deletion operations are out of scope.";
inline constexpr std::string_view syntheticBadge = "Synthetic";
inline constexpr std::string_view syntheticHelp = "Generated test data, not a recording of a device";
inline constexpr std::string_view notLoadedHelp = "The capture file isn't loaded. Import it again.";
inline constexpr std::string_view editItem = "Edit…";
inline constexpr std::string_view openInInspectorItem = "Open in Protocol Inspector";
inline constexpr std::string_view removeFromSessionItem = "Remove from Session";
inline constexpr std::string_view showInTimelineItem = "Show in Timeline";
inline constexpr std::string_view deleteItem = "Delete";
inline constexpr std::string_view removeItem = "Remove";
}  // namespace sidebar_texts

// The session's device name and VID:PID text, each left out when empty or
// the em dash alone, joined with " · " (empty when both are left out).
std::string deviceLine(const DiscoverySession& session);

// "Experiment" or "Baseline".
std::string_view roleTitle(SessionCaptureRole role);
// "waveform" or "line.diagonal".
std::string_view roleSymbol(SessionCaptureRole role);

// "<source file> · <transfers>", then " · %+.2f s" when the offset is not 0.
std::string captureDetailText(const SessionCapture& capture);

// "<capture label or ?> · %.3f s" of the effective time (timestamp,
// correction and the capture's offset), then " (%+.2f)" of a correction
// that is not 0.
std::string eventDetailText(const DiscoverySession& session, const ObservationEvent& event);
// The same for an event whose capture (the session's first with the event's
// capture id, or none) the caller has looked up.
std::string eventDetailText(const ObservationEvent& event, const SessionCapture* capture);

// "<capture label> #<transfer ID>".
std::string pinnedTitle(const EvidenceReference& reference);

// The indices of the session's events, sorted by (capture label compared as
// UTF-8 bytes, timestamp); a missing capture's label is empty; stable.
std::vector<std::size_t> sortedEventIndices(const DiscoverySession& session);

// Whether the Lab holds the saved capture with that id.
bool isLoaded(const Lab& lab, const UUID& captureID);

// The sidebar's and its rows' actions.
// The capture becomes the timeline's, and the Timeline tab is shown.
void showCaptureInTimeline(DiscoveryWorkspace& workspace, const UUID& captureID);
// The Protocol Inspector shows the capture (no transfer focused).
void openCaptureInInspector(AppModel& model, const UUID& captureID);
// Removes the capture and its observations in one save; its pins and its
// saved document stay.
void removeCaptureFromSession(Lab& lab, const UUID& sessionID, const UUID& captureID);
void removePinnedReference(Lab& lab, const UUID& sessionID, const UUID& referenceID);
void deleteEvent(Lab& lab, const UUID& sessionID, const UUID& eventID);
// Only the inspector's capture changes: not the selection, not the
// workspace's timeline capture, no transfer focus.
void showEventInTimeline(Lab& lab, const ObservationEvent& event);

}  // namespace pollwick::discovery_pane
