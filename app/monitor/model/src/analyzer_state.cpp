#include "pollwick/app_monitor/analyzer_state.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick::analyzer {

namespace {

bool isSaved(const Lab& lab, const UUID& id) {
  return std::ranges::any_of(lab.sessions(), [&id](const Lab::SavedCapture& d) { return d && d->id == id; });
}

// The store the analysis ran on while it still holds the same contents.
std::shared_ptr<const CaptureStore> sameStore(Lab& lab, const AnalysedStore& analysed) {
  if (!analysed.captureID) {
    if (lab.live().generation() != analysed.generation) return nullptr;
    // The live store lives as long as the Lab; nothing to hold.
    return {std::shared_ptr<const CaptureStore>{}, &lab.live()};
  }
  // Only the Lab's cached store can be the one analysed: one built again
  // has a new generation.
  const auto& stores = lab.viewStores();
  const auto cached = stores.find(*analysed.captureID);
  if (cached == stores.end() || !cached->second || cached->second->generation() != analysed.generation) return nullptr;
  return cached->second;
}

}  // namespace

void chooseAction(AnalyzerState& state, const std::optional<UUID>& captureID) {
  state.actionID = captureID;
  state.useLiveAsAction = !captureID.has_value();
}

std::optional<UUID> shownAction(const AnalyzerState& state) {
  return state.useLiveAsAction ? std::nullopt : state.actionID;
}

void toggleRejected(AnalyzerState& state, const std::string& candidateID) {
  if (!state.rejected.erase(candidateID)) state.rejected.insert(candidateID);
}

const CorrelationResult* selectedCandidate(const AnalyzerState& state) {
  if (!state.report || !state.selected) return nullptr;
  for (const CorrelationResult& c : state.report->correlations) {
    if (c.id() == *state.selected) return &c;
  }
  return nullptr;
}

void applyReport(AnalyzerState& state, AnalysisReport report) {
  state.selected = report.correlations.empty() ? std::nullopt : std::optional(report.correlations.front().id());
  state.report = std::move(report);
  state.running = false;
}

double storeSpan(const CaptureStore& store) {
  return store.firstTimestamp() ? store.lastTimestamp() - *store.firstTimestamp() : 0.0;
}

double actionDuration(const CaptureStore& store) {
  double lastMarker = 0;
  for (const CaptureMarker& marker : store.markers()) lastMarker = std::max(lastMarker, marker.timestamp);
  return std::max(storeSpan(store), lastMarker);
}

PreparedAnalysis prepareAnalysis(Lab& lab, const AnalyzerState& state) {
  PreparedAnalysis out;
  if (state.baselineID && isSaved(lab, *state.baselineID)) {
    const CaptureStore& baseline = lab.store(state.baselineID);
    out.input.baseline = baseline.retainedEvents();
    out.input.baselineDuration = storeSpan(baseline);
    out.stores.baseline = AnalysedStore{state.baselineID, baseline.generation()};
  }
  std::optional<UUID> actionID = shownAction(state);
  if (actionID && !isSaved(lab, *actionID)) actionID.reset();
  const CaptureStore& action = actionID ? lab.store(actionID) : lab.live();
  out.input.action = action.retainedEvents();
  out.input.actionDuration = actionDuration(action);
  out.input.markers = action.markers();
  out.input.parameters = state.params;
  out.stores.action = AnalysedStore{actionID, action.generation()};
  return out;
}

EventLookup eventLookup(Lab& lab, const AnalysedStores& stores) {
  std::shared_ptr<const CaptureStore> action = sameStore(lab, stores.action);
  std::shared_ptr<const CaptureStore> baseline = stores.baseline ? sameStore(lab, *stores.baseline) : nullptr;
  return [action = std::move(action), baseline = std::move(baseline)](std::uint64_t id) -> TransferPointer {
    if (action) {
      if (TransferPointer found = action->event(id)) return found;
    }
    return baseline ? baseline->event(id) : nullptr;
  };
}

// ---- The runner ----

AnalyzerRunner::AnalyzerRunner(Lab& lab, std::shared_ptr<Executor> main, std::function<void()> changed)
    : lab_(lab), main_(std::move(main)), changed_(std::move(changed)) {}

AnalyzerRunner::~AnalyzerRunner() {
  // Stops the analysis; an outcome still queued is dropped unrun.
  task_.reset();
}

bool AnalyzerRunner::analyze() {
  if (state_.running) return false;
  PreparedAnalysis prepared = prepareAnalysis(lab_, state_);
  const std::uint64_t token = ++token_;
  try {
    task_ = std::make_unique<SignalAnalysisTask>(
        std::move(prepared.input), main_,
        [this, token, stores = prepared.stores](SignalAnalysisOutcome outcome) { finish(token, std::move(outcome), stores); });
  } catch (const std::exception& e) {
    if (auto owner = lab_.app()) {
      owner->appendConsole(ConsoleEntry::Level::error, fmt::format("Couldn't start the signal analysis: {}", e.what()));
    }
    return false;
  }
  state_.running = true;
  if (changed_) changed_();
  return true;
}

void AnalyzerRunner::waitForThread() {
  if (task_) task_->wait();
}

void AnalyzerRunner::finish(std::uint64_t token, SignalAnalysisOutcome outcome, AnalysedStores stores) {
  if (token != token_) return;
  state_.running = false;
  auto owner = lab_.app();
  if (outcome.report) {
    const std::string summary = outcome.report->summary();
    analysed_ = std::move(stores);
    applyReport(state_, std::move(*outcome.report));
    if (owner) owner->appendConsole(ConsoleEntry::Level::info, summary);
  } else if (outcome.failure && owner) {
    std::string reason = "not enough memory";
    try {
      std::rethrow_exception(outcome.failure);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    owner->appendConsole(ConsoleEntry::Level::error, fmt::format("Couldn't finish the signal analysis: {}", reason));
  }
  if (changed_) changed_();
}

// ---- Adding a candidate ----

bool addCandidate(Lab& lab, const CorrelationResult& candidate, const AddSheetState& sheet, Date now) {
  if (!sheet.profileID) return false;
  const auto& profiles = lab.profiles();
  const auto chosen =
      std::ranges::find_if(profiles, [&sheet](const DeviceProfile& p) { return p.id == *sheet.profileID; });
  if (chosen == profiles.end()) return false;
  DeviceProfile profile = *chosen;
  std::optional<CommandDefinition> command =
      candidate.draftCommand(sheet.name, sheet.category, profile.vendorID, profile.productID,
                             parseInterfaceNumber(sheet.interface), candidate.candidateSourceReference(), now);
  if (!command) return false;
  if (sheet.recordEvidence && candidate.isStrongCandidate()) {
    command->addRecord(candidate.observationRecord(candidate.observationNote(), now));
  }
  profile.commands.push_back(std::move(*command));
  lab.saveProfile(std::move(profile), CorrelationResult::addedCandidateNote(sheet.name));
  return true;
}

}  // namespace pollwick::analyzer
