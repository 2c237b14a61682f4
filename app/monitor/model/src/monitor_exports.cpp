#include "pollwick/app_monitor/monitor_exports.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "pollwick/app_inspector/timeline_exports.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_lab/lab.hpp"

namespace pollwick::monitor {

std::string_view exportEntry(MonitorExport kind) {
  switch (kind) {
    case MonitorExport::seriesCSV: return "Graph Data (CSV)\u2026";
    case MonitorExport::eventsCSV: return "Transfers (CSV)\u2026";
    case MonitorExport::svg: return "Graph (SVG)\u2026";
    case MonitorExport::png: return "Graph (PNG)\u2026";
    case MonitorExport::pdf: return "Graph (PDF)\u2026";
    case MonitorExport::capture: return "Capture (Pollwick)\u2026";
  }
  return {};
}

std::string exportBaseName(double secondsSince1970) {
  const double whole = std::trunc(secondsSince1970);
  return fmt::format("pollwick-signal-{:.0f}", std::isfinite(whole) ? whole : 0.0);
}

std::string exportFileName(MonitorExport kind, std::string_view baseName) {
  std::string out(baseName);
  switch (kind) {
    case MonitorExport::seriesCSV: out += ".csv"; break;
    case MonitorExport::eventsCSV: out += "-transfers.csv"; break;
    case MonitorExport::svg: out += ".svg"; break;
    case MonitorExport::png: out += ".png"; break;
    case MonitorExport::pdf: out += ".pdf"; break;
    case MonitorExport::capture:
      out += '.';
      out += CaptureDocument::fileExtension;
      break;
  }
  return out;
}

double exportPlotWidth(std::optional<double> canvasWidth) {
  if (!canvasWidth) return 1000;
  return std::max(1.0, *canvasWidth - timeline_geometry::labelWidth);
}

std::int64_t exportBucketLimit(std::optional<double> canvasWidth) {
  const auto whole = static_cast<std::int64_t>(std::min(exportPlotWidth(canvasWidth), 1e15));
  return whole < 100 ? 50 : whole / 2;
}

SignalFilter exportFilter() { return SignalFilter{}; }

SignalFrame exportFrame(const CaptureStore& store, TimeRange range, std::optional<double> canvasWidth) {
  return store.signalFrame(range.lower, range.upper, exportBucketLimit(canvasWidth), exportFilter());
}

std::string seriesCSV(const CaptureStore& store, TimeRange range, std::optional<double> canvasWidth,
                      const std::vector<SignalMetric>& metrics) {
  const SignalFrame frame = exportFrame(store, range, canvasWidth);
  return timelineMetricsCSV(frame.bucketCount, frame.series, metrics, frame.start, frame.bucketWidth);
}

std::string graphSVG(const CaptureStore& store, TimeRange range, std::optional<double> canvasWidth,
                     const std::vector<SignalMetric>& metrics) {
  const SignalFrame frame = exportFrame(store, range, canvasWidth);
  return timelineMetricsSVG(frame.bucketCount, frame.series, metrics, store.markers(), frame.start,
                            frame.bucketWidth, svgWidth);
}

std::vector<TransferPointer> exportedTransfers(const CaptureStore& store, const std::optional<TimeRange>& selection) {
  if (selection) return store.events(selection->lower, selection->upper);
  return store.retainedEvents();
}

CaptureDocument exportedCapture(const CaptureStore& store, std::string baseName) {
  return CaptureDocument::snapshot(store, std::move(baseName), CaptureDocument::Role::live, generatorText(), {});
}

std::string markerTimeText(double seconds) { return fmt::format("{:.3f} s", seconds); }

namespace {

void followLiveRevision(Lab& lab) {
  if (lab.liveRevision() != lab.live().revision()) lab.liveRevision.set(lab.live().revision());
}

}  // namespace

void saveMarker(Lab& lab, const CaptureMarker& copy) {
  lab.live().updateMarker(copy);
  followLiveRevision(lab);
}

void deleteMarker(Lab& lab, const UUID& id) {
  lab.live().removeMarker(id);
  followLiveRevision(lab);
}

}  // namespace pollwick::monitor
