#pragma once

// The direct-analysis workspace's view state and the actions its toolbar,
// sidebar, results and probe options run on the Lab. The sessions, the
// running probe, the options, the tab and the step selection are the Lab's;
// the workspace keeps only the two pieces a pane keeps (whether the options
// are open, the session waiting for the Trash confirmation) and starts
// afresh with each pane. Every action reads the Lab's current session again
// when it runs and does nothing without one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/app_direct/direct_rules.hpp"
#include "pollwick/app_lab/direct_tab.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"

namespace pollwick {
class AppModel;
class Lab;
}  // namespace pollwick

namespace pollwick::direct_pane {

// The probe options form: its rows' texts and the steppers' steps.
namespace options_form {
inline constexpr std::string_view standardRequests = "Standard requests on endpoint 0";
inline constexpr std::string_view readInPipes = "Open interfaces and read IN pipes";
inline constexpr std::string_view keepLargePayloads = "Keep received bytes over 64 B (biometric devices)";
inline constexpr std::string_view note =
    "Only GET requests and IN reads are sent. Vendor requests, OUT transfers, resets and stall clearing are never "
    "sent.";
inline constexpr std::int64_t timeoutStep = 50;
inline constexpr std::int64_t attemptsStep = 1;
inline constexpr int popoverWidth = 360;
// "Read timeout: 500 ms", "Reads per IN pipe: 2".
std::string timeoutLabel(std::int64_t milliseconds);
std::string attemptsLabel(std::int64_t attempts);
}  // namespace options_form

class DirectWorkspace {
 public:
  explicit DirectWorkspace(AppModel& model);
  DirectWorkspace(const DirectWorkspace&) = delete;
  DirectWorkspace& operator=(const DirectWorkspace&) = delete;

  AppModel& model() const { return model_; }
  Lab& lab() const;

  Property<bool> showOptions{false};
  // The session waiting for the user's confirmation to go to the Trash.
  Property<std::optional<DirectAnalysisSession>> confirmDelete;

  ToolbarState toolbar() const;

  // ---- Toolbar ----
  void start();
  // Cancels the probe's task only.
  void stop();
  // Hands the current session to command discovery and does not wait.
  void sendToDiscovery();
  // Saves the current session and says how it went on the console.
  void saveSession();
  // "Open Transfers in Protocol Inspector".
  void showTransfersInInspector();
  // The current session's Markdown report with its stage results, dates in
  // the ICU `locale` ("de_DE"; empty: the default), or nothing without a
  // session.
  std::optional<std::string> markdownReport(std::string_view locale = {}) const;

  // ---- Trash confirmation ----
  // The sidebar's "Move to Trash…".
  void askToTrash(const UUID& sessionID);
  // Either button, or closing the dialog: `confirmed` trashes the session
  // held in confirmDelete (current or not); confirmDelete is cleared always.
  void answerTrash(bool confirmed);

  // ---- Sidebar, tabs and the step table ----
  void createSession(const USBDevice& device);
  void selectSession(const std::optional<UUID>& id);
  void chooseTab(DirectAnalysisTab tab);
  void selectStep(const std::optional<UUID>& stepID);

  // ---- LED observations and the way to the profile library ----
  // A state button: the observation goes into the current session (nothing
  // without one), then the note is emptied; the cause stays for the next.
  void recordObservation(LEDState state);
  // The trash button of a row, at once.
  void deleteObservation(const UUID& id);
  // "Open Device Profiles": the profile library, unless it is shown.
  void openProfiles();
  // The LED form's view state; starts afresh with each pane.
  Property<ObservationCause> observationCause{ObservationCause::unknown};
  Property<std::string> observationNote;

  // ---- Probe options: each writes its one field at once ----
  void setStandardRequests(bool on);
  void setReadInPipes(bool on);
  void setReadTimeoutMs(std::int64_t milliseconds);
  void setReadAttempts(std::int64_t attempts);
  void setKeepLargeInboundPayloads(bool on);

 private:
  AppModel& model_;
};

}  // namespace pollwick::direct_pane
