#pragma once

// The command discovery workspace without its widgets: the pane's view
// state (which sheet is open, the pending observation, the capture file
// being picked, the timeline's capture), the toolbar's enabling, the session
// menu, and the actions the toolbar, the empty state and the sidebar run on
// the Lab. The session data itself is the Lab's; the workspace keeps only
// what a pane keeps, and starts afresh with each pane.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/discovery_tab.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/signal.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_export.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {
class AppModel;
class Lab;
}  // namespace pollwick

namespace pollwick::discovery_pane {

// A pending observation: made by the workspace, the toolbar and the event
// row, taken by the observation sheet. A new `id` for every draft, so a new
// draft always opens a fresh sheet.
struct ObservationDraft {
  UUID id;
  std::optional<UUID> captureID;  // the session capture it will belong to
  double time = 0;                // seconds on that capture's time axis

  bool operator==(const ObservationDraft&) const = default;
};

// The Lab's current session in its list, without a copy; none without one.
const DiscoverySession* currentSession(const Lab& lab);

// The first experiment capture of the session, in session order.
std::optional<UUID> firstExperimentCapture(const DiscoverySession* session);

// What "Add Event" starts from: the timeline's capture (else the first
// experiment capture, else none) at the selected transfer's time when that
// transfer is in the timeline's capture, else at 0. `timeOf` gives the
// time of a transfer of a capture, or nothing when the capture has no
// transfer with that id.
struct ObservationStart {
  std::optional<UUID> captureID;
  double time = 0;
  bool operator==(const ObservationStart&) const = default;
};
using TransferTime = std::function<std::optional<double>(const UUID& captureID, std::uint64_t transferID)>;
ObservationStart observationAtSelection(const DiscoverySession* session, const std::optional<UUID>& timelineCapture,
                                        const std::optional<std::uint64_t>& selectedTransfer,
                                        const TransferTime& timeOf);

// What the toolbar reads, and what it enables.
struct ToolbarInputs {
  bool hasSession = false;
  std::size_t captureCount = 0;
  bool hasReport = false;         // the Lab holds a report for the current session
  bool importRunning = false;     // the Lab's import name is set
  bool analysisRunning = false;
  bool hasSavedCaptures = false;  // the Lab's saved captures are not empty
};
struct ToolbarState {
  bool importEnabled = false;
  bool compareEnabled = false;
  bool addEventEnabled = false;
  bool runEnabled = false;          // "Run Analysis" (shown while no analysis runs)
  bool showsStop = false;           // the progress and "Stop Analysis" instead of "Run Analysis"
  bool sessionMenuEnabled = false;
  bool exportEnabled = false;
  bool showsAddLoadedCapture = false;
  bool operator==(const ToolbarState&) const = default;
};
ToolbarState toolbarState(const ToolbarInputs& inputs);

// One entry of the session switcher: the session's name as a menu shows it
// (kept to one line, "&" doubled), checked for the current session.
struct SessionMenuEntry {
  UUID id;
  std::string title;
  bool checked = false;
  bool operator==(const SessionMenuEntry&) const = default;
};
std::vector<SessionMenuEntry> sessionMenuEntries(const std::vector<DiscoverySession>& sessions,
                                                 const std::optional<UUID>& currentID);

// The switcher's title, as a button shows it: the current session's name
// (kept to one line, "&" doubled), or "Sessions".
std::string sessionSwitcherTitle(const DiscoverySession* current);

// "<name>.pollwickdiscovery", the name kept to one line and each "/"
// written "-", so the save panel keeps the file in the folder it shows.
std::string sessionFileName(std::string_view sessionName);

// Whether the LED warning shows: the session's report says its LED data
// was insufficient (absent reads as no).
bool showsLEDWarning(const Lab& lab, const DiscoverySession* session);

// The Lab and the application model the workspace acts on, with the pane's
// view state. The sheets, the file picker and the observation sheet are
// driven by one field each, cleared when they close.
class DiscoveryWorkspace {
 public:
  explicit DiscoveryWorkspace(AppModel& model);
  DiscoveryWorkspace(const DiscoveryWorkspace&) = delete;
  DiscoveryWorkspace& operator=(const DiscoveryWorkspace&) = delete;

  AppModel& model() const { return model_; }
  Lab& lab() const;

  Property<bool> showNewSession{false};
  Property<bool> editingSession{false};
  // While set, the capture file picker is open for this role.
  Property<std::optional<SessionCaptureRole>> importRole;
  // While set, the observation sheet is open for this draft.
  Property<std::optional<ObservationDraft>> addingEvent;
  Property<PayloadExportPolicy> exportPolicy{PayloadExportPolicy::none};
  // The session capture the timeline shows; shared with the sidebar.
  Property<std::optional<UUID>> timelineCapture;

  ToolbarState toolbar() const;

  // The result tab, written only when it differs.
  void chooseTab(CommandDiscoveryTab tab);
  // The selected candidate, written only when it differs.
  void chooseCandidate(const std::optional<std::string>& candidateID);

  // The sidebar's "add event": the given capture, else the first experiment
  // capture, at the given time.
  void beginObservation(const std::optional<UUID>& captureID, double time);
  // The toolbar's "Add Event": see observationAtSelection; the transfer is
  // looked up only in a capture the Lab has saved.
  void beginObservationAtSelection();
  // The picked file goes to the Lab's import into the current session with
  // the role being picked (experiment when none); the role is cleared in
  // every case, a cancelled pick (no file) included.
  void importPickedFile(const std::optional<std::filesystem::path>& file);
  // The number of the Lab's import started here last (its failure is said
  // in this pane), or none.
  std::optional<std::uint64_t> askedImport() const { return askedImport_; }

  // Toolbar actions; those that need a session do nothing without one.
  void selectSession(const UUID& id);
  void showComparison();
  void runAnalysis();
  void stopAnalysis();
  void trashSession();
  void addLoadedCapture(const UUID& captureID);
  // The empty state's "Direct Device Analysis…".
  void openDirectAnalysis();

  // Heard after the workspace has reacted to a change of the current
  // session (the candidate selection and the timeline capture cleared).
  const Signal<>& sessionChanged() const { return sessionChanged_; }

 private:
  void clearSelectionOnSessionChange();

  AppModel& model_;
  Signal<> sessionChanged_;
  Connections connections_;
  std::optional<std::uint64_t> askedImport_;
};

}  // namespace pollwick::discovery_pane
