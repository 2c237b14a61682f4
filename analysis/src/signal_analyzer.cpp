#include "pollwick/analysis/signal_analyzer.hpp"

#include <algorithm>
#include <utility>

#include "analysis_internal.hpp"

namespace pollwick {

namespace {

constexpr std::string_view noMarkersNote =
    "The action capture has no markers. Add markers (LED ON, Button Pressed\u2026) when the device does something.";
constexpr std::string_view noBaselineNote =
    "No baseline capture. Without one, background traffic can't be told apart from the action.";
constexpr std::string_view withheldNote =
    "Payloads were withheld for some events; those are compared by endpoint, type and length only.";

bool anyPresent(std::span<const TransferPointer> list) {
  return std::any_of(list.begin(), list.end(), [](const TransferPointer& e) { return e != nullptr; });
}

AnalysisReport run(std::span<const TransferPointer> baseline, double baselineDuration,
                   std::span<const TransferPointer> action, double actionDuration,
                   std::span<const CaptureMarker> markers, const AnalysisParameters& parameters,
                   analysis_detail::StopCheck& stop) {
  AnalysisReport report;
  if (markers.empty()) report.notes.emplace_back(noMarkersNote);
  if (!anyPresent(baseline)) report.notes.emplace_back(noBaselineNote);
  if (std::any_of(action.begin(), action.end(),
                  [](const TransferPointer& e) { return e != nullptr && e->payload.isWithheld(); })) {
    report.notes.emplace_back(withheldNote);
  }

  analysis_detail::Combined combined(baseline, action, stop);
  report.clusters = analysis_detail::clusterPayloads(combined, parameters.maxByteDifference, stop);
  stop.check();

  for (const CaptureMarker& m : markers) report.labels.push_back(m.label);
  std::sort(report.labels.begin(), report.labels.end());
  report.labels.erase(std::unique(report.labels.begin(), report.labels.end()), report.labels.end());

  report.correlations =
      analysis_detail::correlate(report.clusters, markers, report.labels, parameters.windowBefore,
                                 parameters.windowAfter, baselineDuration, actionDuration, stop);
  stop.check();

  const auto split = static_cast<std::ptrdiff_t>(
      std::find(combined.actionFlags.begin(), combined.actionFlags.end(), true) - combined.actionFlags.begin());
  const std::span<const TransferEvent* const> all(combined.events);
  report.endpoints = analysis_detail::compareEndpoints(all.first(static_cast<std::size_t>(split)),
                                                       all.subspan(static_cast<std::size_t>(split)),
                                                       baselineDuration, actionDuration, stop);
  report.pairs = analysis_detail::requestResponsePairs(combined, parameters.pairingWindow, stop);
  report.patterns = analysis_detail::repeatedPatterns(combined, stop);
  return report;
}

}  // namespace

AnalysisReport SignalAnalyzer::analyze(std::span<const TransferPointer> baseline, double baselineDuration,
                                       std::span<const TransferPointer> action, double actionDuration,
                                       std::span<const CaptureMarker> markers, const AnalysisParameters& parameters) {
  analysis_detail::StopCheck never;
  return run(baseline, baselineDuration, action, actionDuration, markers, parameters, never);
}

std::optional<AnalysisReport> SignalAnalyzer::analyze(std::span<const TransferPointer> baseline,
                                                      double baselineDuration, std::span<const TransferPointer> action,
                                                      double actionDuration, std::span<const CaptureMarker> markers,
                                                      const AnalysisParameters& parameters, std::stop_token stop) {
  analysis_detail::StopCheck check(std::move(stop));
  try {
    check.check();
    return run(baseline, baselineDuration, action, actionDuration, markers, parameters, check);
  } catch (const analysis_detail::AnalysisStopped&) {
    return std::nullopt;
  }
}

}  // namespace pollwick
