#pragma once

// The Test Sequences pane apart from its widgets: the item a sidebar row
// stands for, the rows of the three sidebar sections, what the selection
// opens, when it may be deleted, the profiles a new sequence may name, the
// top bar's status, and the texts of the run log, the run detail and the
// history entry. Everything is read from the Lab as it is at the call;
// nothing here keeps state. Names, messages and questions from data are
// kept as they are (plain text).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_lab/stored_test_run.hpp"
#include "pollwick/app_ui_kit/fact.hpp"
#include "pollwick/automation/test_execution_history.hpp"
#include "pollwick/automation/test_run_result.hpp"
#include "pollwick/automation/test_sequence.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

class AppModel;
class Lab;
struct DeviceProfile;

namespace sequences {

// What a sidebar row selects: a sequence, a stored run or a history entry.
// run(x) and history(x) may name the same run (an entry carries its
// result's id).
struct TestAutomationItem {
  enum class Kind { sequence, run, history };
  Kind kind = Kind::sequence;
  UUID id;

  static TestAutomationItem sequence(const UUID& id) { return {Kind::sequence, id}; }
  static TestAutomationItem run(const UUID& id) { return {Kind::run, id}; }
  static TestAutomationItem history(const UUID& id) { return {Kind::history, id}; }

  friend bool operator==(const TestAutomationItem&, const TestAutomationItem&) = default;
};

// ---- Texts ----
inline constexpr std::string_view sequencesSection = "Sequences";
inline constexpr std::string_view noneYet = "None yet";
inline constexpr std::string_view resultsSection = "Results";
inline constexpr std::string_view missingProfile = "missing profile";
inline constexpr std::string_view noTestRunning = "No test is running.";
inline constexpr std::string_view deviceDisconnected =
    "Device disconnected: the run stops at its next command or check.";
inline constexpr std::string_view importSequence = "Import Sequence\u2026";
inline constexpr std::string_view emergencyStop = "Emergency Stop";
inline constexpr std::string_view newSequenceHelp = "New sequence";
inline constexpr std::string_view createProfileFirst = "Create a device profile first";
inline constexpr std::string_view newSequenceName = "New Sequence";
inline constexpr std::string_view deleteName = "Delete";
inline constexpr std::string_view placeholderTitle = "No Sequence Selected";
inline constexpr std::string_view placeholderMessage =
    "A sequence runs verified commands in order with waits, repeats and checks, e.g. LED ON, wait 1000 ms, LED OFF, "
    "repeat 5 times, then ask whether the LED blinked.";
inline constexpr std::string_view questionTitle = "Check the device";
inline constexpr std::string_view yes = "Yes";
inline constexpr std::string_view no = "No";
inline constexpr std::string_view openPanelTitle = "Import Sequence";
inline constexpr std::string_view sequenceFileFilter = "Test sequences (*.pollwicksequence *.json)";

inline constexpr std::string_view runLogTitle = "Run Log";

inline constexpr std::string_view testRunSection = "Test Run";
inline constexpr std::string_view filesSection = "Files and Reports";
inline constexpr std::string_view saveResultFile = "Save Result File\u2026";
inline constexpr std::string_view testExecutionReport = "Test Execution Report\u2026";
inline constexpr std::string_view textSummary = "Text Summary\u2026";
inline constexpr std::string_view addToExistingProject = "Add to Existing Project\u2026";
inline constexpr std::string_view addToNewProject = "Add to New Project\u2026";
inline constexpr std::string_view filesNote =
    "Result files go into the project's Test Results. They can be opened on iPad for reports.";
inline constexpr std::string_view legacyNote =
    "Saved before result files existed: the sequence wasn't stored with this run, so it can't be saved as a result "
    "file. Reports say so.";
inline constexpr std::string_view historyEntrySection = "History Entry";
inline constexpr std::string_view historyEntryFooter =
    "Only the summary is kept in the history. The result file of this run is no longer saved, so its log and report "
    "aren't available.";

inline constexpr std::string_view outcomeLabel = "Outcome";
inline constexpr std::string_view stopReasonLabel = "Stop reason";
inline constexpr std::string_view sequenceLabel = "Sequence";
inline constexpr std::string_view profileLabel = "Profile";
inline constexpr std::string_view deviceLabel = "Device";
inline constexpr std::string_view startedLabel = "Started";
inline constexpr std::string_view durationLabel = "Duration";
inline constexpr std::string_view commandsSentLabel = "Commands sent";
inline constexpr std::string_view madeByLabel = "Made by";
inline constexpr std::string_view failedCommandsLabel = "Failed commands";

// "Running <name>".
std::string runningText(std::string_view sequenceName);
// "<n> steps".
std::string stepsText(std::size_t count);
// "History (<n> runs)".
std::string historyHeader(std::size_t count);
// "<sent> sent, <failed> failed".
std::string sentFailedText(std::int64_t sent, std::int64_t failed);

// ---- Sidebar ----
inline constexpr std::size_t maximumResultRows = 50;
inline constexpr std::size_t maximumHistoryRows = 100;

// One two-line row. The caption of a result and a history row begins with
// the start date in the user's locale, which the view writes before
// `caption` (a history row's caption then starts with " · ").
struct SidebarRow {
  TestAutomationItem item;
  std::string title;
  std::string caption;
  bool orange = false;  // a result that did not pass
  std::optional<Date> started;
  friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

struct Sidebar {
  std::vector<SidebarRow> sequences;  // empty: the section shows "None yet"
  std::vector<SidebarRow> results;    // empty: no Results section
  std::optional<std::string> historyTitle;  // none: no History section
  std::vector<SidebarRow> history;    // newest first
};

Sidebar sidebar(const Lab& lab);

// ---- Top bar ----
struct TopBar {
  bool running = false;  // the spinner and "Running <name>"
  std::string status;    // "Running <name>" or "No test is running."
  bool deviceDisconnected = false;
  friend bool operator==(const TopBar&, const TopBar&) = default;
};

TopBar topBar(const AppModel& model);

// ---- Detail and deletion ----
// What the detail area shows for the selection, resolved against the Lab as
// it is now; the pointers are valid until the Lab's lists next change.
struct Detail {
  enum class Kind { placeholder, sequence, run, history };
  Kind kind = Kind::placeholder;
  const TestSequence* sequence = nullptr;
  const StoredTestRun* run = nullptr;
  const TestExecutionHistory::Entry* entry = nullptr;
};

Detail resolve(const Lab& lab, const std::optional<TestAutomationItem>& selection);
// Not for nothing, the running sequence or a history entry; a vanished
// sequence or run may still be "deleted" (nothing changes).
bool canDelete(const Lab& lab, const std::optional<TestAutomationItem>& selection);
// Lab::deleteSequence or Lab::deleteRun; nothing for a history entry.
void deleteItem(Lab& lab, const TestAutomationItem& item);

// "Test Execution Report…" of a run's detail: points the report studio at
// the run (the test execution kind, this run, the built report discarded)
// and selects the report studio in the main window.
void openTestExecutionReport(AppModel& model, const UUID& runID);

// ---- New sequence ----
// The profiles a sequence may name, in picker order: the library's, then the
// enabled extensions', then the built-in ones, the first of each id only.
// Valid until the library or the extensions next change.
std::vector<const DeviceProfile*> profileChoices(const Lab& lab);
// A new empty sequence for the profile: a random id, "New Sequence", no
// steps, stopping on error, at most 600 seconds.
TestSequence newSequence(const UUID& profileID);
// Saves newSequence(profileID) through the Lab and gives its selection.
TestAutomationItem createSequence(Lab& lab, const UUID& profileID);

// ---- Run log ----
struct RunLogRow {
  std::string time;   // "%8.3f"
  std::string step;   // "#<n>" (1-based) or empty
  std::string level;  // "INFO", "PASS", "FAIL", "ERROR", "STOP"
  std::string message;
  friend bool operator==(const RunLogRow&, const RunLogRow&) = default;
};

RunLogRow runLogRow(const TestLogEntry& entry);

// ---- Run detail and history entry ----
// "<code title>", then " · step <n>" (1-based) when it names a step, then
// " — <detail>" when it has one.
std::string stopReasonText(const TestStopReason& reason);
// The history entry's form: no step.
std::string historyStopReasonText(const TestStopReason& reason);
// finishedAt − startedAt, "%.3f s" (negative when the clock went back).
std::string durationText(const Date& started, const Date& finished);
// The run's stored duration, "%.3f s"; a result without one (written before
// it was kept) gives durationText of its dates, whole seconds in a file.
std::string durationText(const TestRunResult& result);
// "<name> (rev <n>)".
std::string profileText(std::string_view name, std::int64_t revision);

using DateText = std::function<std::string(const Date&)>;
// The rows after Outcome and Stop reason (which the view draws itself, as
// they have their own colour and selection): Sequence, Profile, Device,
// Started (through `date`), Duration, Commands sent, Made by.
std::vector<device_texts::Fact> runFacts(const StoredTestRun& run, const DateText& date);
// Sequence, Profile, Device, Started, Commands sent, Failed commands.
std::vector<device_texts::Fact> historyFacts(const TestExecutionHistory::Entry& entry, const DateText& date);

// The file names a run is offered under: "<base>-result.json",
// "<base>-report.txt", and in a project "<base>-<first 8 of the id>
// .testresult.json", the base being safeFileBaseName of the sequence name.
std::string resultFileName(const TestRunResult& result);
std::string reportFileName(const TestRunResult& result);
std::string projectFileName(const TestRunResult& result);
// "<sequence name> — <outcome title>", in English.
std::string projectDisplayName(const TestRunResult& result);

}  // namespace sequences
}  // namespace pollwick
