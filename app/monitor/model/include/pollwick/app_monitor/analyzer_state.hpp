#pragma once

// The signal analyzer's state and its actions on the Lab, Qt-free: the
// pane's view state, the analysis input taken from the stores (their
// transfers shared, not copied), the analysis it runs on a thread of its
// own, the event lookup in the stores the analysis ran on, and adding a
// candidate to a profile. Nothing here is stored: a pane starts afresh.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "pollwick/analysis/signal_analysis_task.hpp"
#include "pollwick/app_monitor/analyzer_texts.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::analyzer {

struct AnalyzerState {
  std::optional<UUID> baselineID;
  std::optional<UUID> actionID;
  bool useLiveAsAction = true;
  AnalysisParameters params;
  std::optional<AnalysisReport> report;
  int tab = 0;
  std::optional<std::string> selected;  // CorrelationResult::id()
  std::optional<std::int64_t> compareTo;
  std::set<std::string> rejected;
  bool running = false;
};

// The Action picker's choice: a saved capture, or none for the live one.
void chooseAction(AnalyzerState& state, const std::optional<UUID>& captureID);
// The Action picker's value: none while the live capture is the action.
std::optional<UUID> shownAction(const AnalyzerState& state);
// Puts the id in the rejected set, or takes it out.
void toggleRejected(AnalyzerState& state, const std::string& candidateID);
// The first correlation whose id is `selected`, or null.
const CorrelationResult* selectedCandidate(const AnalyzerState& state);
// Takes a finished analysis: the report, the first correlation selected,
// no longer running; the tab, the comparison and the rejected set stay.
void applyReport(AnalyzerState& state, AnalysisReport report);

// The last time stamp minus the first (0 for an empty store).
double storeSpan(const CaptureStore& store);
// The span, stretched to the last marker's time when that is later.
double actionDuration(const CaptureStore& store);

// A store an analysis ran on: the saved capture's id (none for the live
// store) and the store's generation then.
struct AnalysedStore {
  std::optional<UUID> captureID;
  std::uint64_t generation = 0;
};
struct AnalysedStores {
  std::optional<AnalysedStore> baseline;
  AnalysedStore action;
};

struct PreparedAnalysis {
  SignalAnalysisInput input;
  AnalysedStores stores;
};
// The input from the pickers' stores: the baseline only when its id names
// a saved capture, the action the saved capture named or else the live
// store; saved captures' stores come from the Lab's cache.
PreparedAnalysis prepareAnalysis(Lab& lab, const AnalyzerState& state);

// Looks an event id up in the action store the analysis ran on, then its
// baseline, each only while the same capture's store still has the
// generation it had then (a cleared live capture, a deleted or replaced
// saved capture finds nothing).
EventLookup eventLookup(Lab& lab, const AnalysedStores& stores);

// The pane's analysis: one at a time, owned here; its outcome arrives on
// the main executor. Dropping the runner stops the analysis and drops an
// outcome not yet applied.
class AnalyzerRunner {
 public:
  // Run with the finished state; `changed` also runs when an analysis starts.
  AnalyzerRunner(Lab& lab, std::shared_ptr<Executor> main, std::function<void()> changed);
  ~AnalyzerRunner();
  AnalyzerRunner(const AnalyzerRunner&) = delete;
  AnalyzerRunner& operator=(const AnalyzerRunner&) = delete;

  AnalyzerState& state() { return state_; }
  const AnalyzerState& state() const { return state_; }
  // The stores the shown report was made from.
  const AnalysedStores& analysedStores() const { return analysed_; }

  // Starts an analysis from the pickers and steppers unless one runs; false
  // when it did not start. The report replaces the shown one and the
  // console reads "Signal analysis: N message clusters, M candidates.".
  bool analyze();

  // Waits for the running analysis's thread (tests).
  void waitForThread();

 private:
  void finish(std::uint64_t token, SignalAnalysisOutcome outcome, AnalysedStores stores);

  Lab& lab_;
  std::shared_ptr<Executor> main_;
  std::function<void()> changed_;
  AnalyzerState state_;
  AnalysedStores analysed_;
  std::uint64_t token_ = 0;
  std::unique_ptr<SignalAnalysisTask> task_;
};

// Adds the candidate to the chosen profile as a command of status
// candidate (with the marker observations as a record when the candidate
// is strong and the sheet asks for it) and saves the profile with the note
// "Added candidate <name> from Signal Analyzer". False, changing nothing,
// when the profile is gone or no command can be drafted.
bool addCandidate(Lab& lab, const CorrelationResult& candidate, const AddSheetState& sheet, Date now = Date::now());

}  // namespace pollwick::analyzer
