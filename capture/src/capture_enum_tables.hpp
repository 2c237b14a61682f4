#pragma once

// The tables of the capture enumerations that other parts of the library
// index by case (per-source counts, per-metric series), beside their raw
// values, titles and JSON forms. Private to the capture library.

#include <optional>
#include <string_view>

#include "pollwick/capture/stream_metrics.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick::capture_detail {

// Texts that state a platform fact come from PlatformTexts.
struct SourceKindRow {
  CaptureSourceKind value;
  std::string_view raw;
  std::string_view title;
  std::string_view summary;
  std::optional<PlatformTexts::Key> platformTitle;    // shown instead of `title`
  std::optional<PlatformTexts::Key> platformSummary;  // shown instead of `summary`
};

inline constexpr auto sourceKinds = enumTable<SourceKindRow>({
    {CaptureSourceKind::pollwickRequest, "pollwickRequest", "Pollwick requests", {}, std::nullopt,
     PlatformTexts::Key::sourcePollwickRequestSummary},
    {CaptureSourceKind::hidManager, "hidManager", {}, {}, PlatformTexts::Key::sourceHIDManagerTitle,
     PlatformTexts::Key::sourceHIDManagerSummary},
    {CaptureSourceKind::interfaceMonitor, "interfaceMonitor", {}, {}, PlatformTexts::Key::sourceInterfaceMonitorTitle,
     PlatformTexts::Key::sourceInterfaceMonitorSummary},
    {CaptureSourceKind::captureFile, "captureFile", "Capture file",
     "Whatever the recording tool saw. On Windows (USBPcap) and Linux (usbmon) this includes traffic of all drivers "
     "on that bus.",
     std::nullopt, std::nullopt},
    {CaptureSourceKind::externalAnalyzer, "externalAnalyzer", "External analyzer",
     "Bus-level traffic seen by analyzer hardware between host and device.", std::nullopt, std::nullopt},
});

struct MetricRow {
  SignalMetric value;
  std::string_view raw;
  std::string_view title;
  std::string_view unit;
};

inline constexpr auto signalMetrics = enumTable<MetricRow>({
    {SignalMetric::txThroughput, "txThroughput", "TX Throughput", "B/s"},
    {SignalMetric::rxThroughput, "rxThroughput", "RX Throughput", "B/s"},
    {SignalMetric::totalThroughput, "totalThroughput", "Total Throughput", "B/s"},
    {SignalMetric::transfersPerSecond, "transfersPerSecond", "Transfers per Second", "/s"},
    {SignalMetric::latency, "latency", "Transfer Latency", "ms"},
    {SignalMetric::transferSize, "transferSize", "Transfer Size", "B"},
    {SignalMetric::timeouts, "timeouts", "Timeout Count", ""},
    {SignalMetric::errors, "errors", "Error Count", ""},
    {SignalMetric::successRate, "successRate", "Success Rate", "%"},
    {SignalMetric::dropped, "dropped", "Dropped Event Count", ""},
});
static_assert(signalMetrics.cases() == allSignalMetrics, "allSignalMetrics lists the table's cases in its order");

}  // namespace pollwick::capture_detail
