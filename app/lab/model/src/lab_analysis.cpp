// Discovery analysis runs: one at a time, the engine on a thread of its own
// over a copy of the session and the shared transfers of its saved captures,
// its progress, log, report and the session's recorded numbers brought back
// on the main executor.

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "lab_internal.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {
namespace {

void appendAnalysisLine(Property<std::vector<AnalysisLogLine>>& log, AnalysisLogLine::Level level, std::string message) {
  // Every line is a change: no copy of the whole log to compare against.
  log.modify([&](std::vector<AnalysisLogLine>& lines) { lines.push_back(AnalysisLogLine::make(level, std::move(message))); });
}

}  // namespace

void Lab::runDiscoveryAnalysis(const UUID& sessionID) {
  const DiscoverySession* found = lab_internal::findDiscoverySession(discoverySessions(), sessionID);
  if (found == nullptr || analysisRunning()) return;
  // The run's inputs, taken now: later edits of the session and the saved
  // captures do not reach it.
  DiscoverySession session = *found;
  CapturesByID captures = discoveryCaptureDocuments(session);
  analysisRunning.set(true);
  analysisProgress.set(0);
  appendAnalysisLine(discoveryLog, AnalysisLogLine::Level::info,
             fmt::format("Analysis started: {}, {}.", countedText(session.captures.size(), "capture", "captures"),
                         countedText(session.events.size(), "observation", "observations")));
  const std::weak_ptr<Lab> weak = weak_from_this();
  try {
    analysis_.start(
        environment_.main,
        [session = std::move(session), captures = std::move(captures), analyze = environment_.analyze](
            std::stop_token stop, const BackgroundTask<AnalysisOutcome>::ReportProgress& report) {
          AnalysisOutcome outcome;
          try {
            // The engine's lists of the shared transfers, made here rather
            // than on the main thread.
            TransfersByCapture transfers;
            for (const auto& [id, capture] : captures) transfers.emplace(id, capture->events);
            outcome.report = analyze(session, transfers, [&report](double fraction) { report(fraction); }, stop);
          } catch (...) {
            outcome.failure = std::current_exception();
          }
          return outcome;
        },
        [weak, sessionID](AnalysisOutcome outcome) {
          if (const auto lab = weak.lock()) lab->finishAnalysis(sessionID, std::move(outcome));
        },
        [weak](double fraction) {
          if (const auto lab = weak.lock()) lab->analysisProgress.set(fraction);
        });
  } catch (const std::system_error&) {
    // No thread: the run ends at once with the system's reason.
    finishAnalysis(sessionID, AnalysisOutcome{std::nullopt, std::current_exception()});
  }
}

void Lab::finishAnalysis(const UUID& sessionID, AnalysisOutcome outcome) {
  if (outcome.report) {
    const DiscoveryReport& report = *outcome.report;
    discoveryReports.update([&](std::map<UUID, DiscoveryReport>& reports) { reports[sessionID] = report; });
    discoveryLog.update([&](std::vector<AnalysisLogLine>& lines) {
      lines.insert(lines.end(), report.log.begin(), report.log.end());
    });
    // The session as it is now: what changed during the run stays, and a
    // session trashed meanwhile is not brought back.
    if (const DiscoverySession* found = lab_internal::findDiscoverySession(discoverySessions(), sessionID)) {
      DiscoverySession session = *found;
      session.recordAnalysis(report);
      saveDiscoverySession(std::move(session));
    }
  } else {
    try {
      std::rethrow_exception(outcome.failure);
    } catch (const CancellationFailure&) {
      appendAnalysisLine(discoveryLog, AnalysisLogLine::Level::warning, "Analysis cancelled.");
    } catch (const std::exception& e) {
      appendAnalysisLine(discoveryLog, AnalysisLogLine::Level::error, e.what());
    } catch (...) {
      appendAnalysisLine(discoveryLog, AnalysisLogLine::Level::error, "The analysis failed.");
    }
  }
  analysisRunning.set(false);
}

void Lab::cancelDiscoveryAnalysis() {
  // Its outcome is still delivered: the run ends through its cancellation.
  if (analysisRunning()) analysis_.requestStop();
}

void Lab::waitForAnalysis() const { analysis_.wait(); }

}  // namespace pollwick
