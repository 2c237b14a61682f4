#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/reporting/chart_renderer.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "report_builder_support.hpp"

namespace pollwick::ReportBuilder {

using report_builder_detail::observedText;
using report_builder_detail::plainTable;

namespace {

constexpr std::array<double, 14> kWidthLadder = {0.001, 0.01, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60, 300, 600, 3600};

std::string typeTitle(const Observed<TransferType>& type) {
  if (const auto* t = type.get()) return std::string(title(*t));
  return "unknown";
}

// Slots of the per-endpoint totals: a type (four titles, then "unknown"), a
// direction (OUT, IN) and an endpoint (256 addresses, then "?" for an unseen
// one and "n/a" for one the source cannot report), named as
// TransferEvent::endpointText names them.
constexpr std::size_t kTypeSlots = 5;
constexpr std::size_t kEndpointSlots = 258;

std::size_t typeSlot(const TransferEvent& event) {
  if (const auto* t = event.transferType.get()) return static_cast<std::size_t>(*t);
  return 4;
}
std::string typeSlotTitle(std::size_t slot) {
  return slot < 4 ? std::string(title(static_cast<TransferType>(slot))) : std::string("unknown");
}
std::size_t directionSlot(const TransferEvent& event) { return event.direction == TransferDirection::hostToDevice ? 0 : 1; }
std::string directionSlotText(std::size_t slot) {
  return std::string(label(slot == 0 ? TransferDirection::hostToDevice : TransferDirection::deviceToHost));
}
std::size_t endpointSlot(const TransferEvent& event) {
  switch (event.endpointAddress.kind()) {
    case Observed<std::uint8_t>::Case::value: return event.endpointAddress.value();
    case Observed<std::uint8_t>::Case::unavailable: return 256;
    case Observed<std::uint8_t>::Case::notSupported: return 257;
  }
  return 256;
}
std::string endpointSlotText(std::size_t slot) {
  TransferEvent probe;
  if (slot < 256) {
    probe.endpointAddress = static_cast<std::uint8_t>(slot);
  } else if (slot == 257) {
    probe.endpointAddress = Observed<std::uint8_t>::notSupported();
  } else {
    probe.endpointAddress = Observed<std::uint8_t>::unavailable();
  }
  return probe.endpointText();
}

template <class Add>
TimeBins timeBins(std::span<const TransferEvent* const> sorted, int target, Add&& add) {
  TimeBins bins;
  if (sorted.empty()) return bins;
  const double first = sorted.front()->timestamp;
  const double span = std::max(sorted.back()->timestamp - first, 0.001);
  bins.width = binWidth(span, target);
  // A span the ladder covers gives at most target + 1 bins; a timestamp that
  // is not a finite number (a record built by hand) gives no more either.
  const double whole = std::floor(span / bins.width);
  const auto limit = static_cast<std::size_t>(std::max(target, 1)) + 1;
  const std::size_t count = whole >= 0 && whole < static_cast<double>(limit) ? static_cast<std::size_t>(whole) + 1 : limit;
  bins.values.assign(count, 0.0);
  bins.starts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) bins.starts.push_back(static_cast<double>(i) * bins.width);
  for (const TransferEvent* event : sorted) {
    const double position = std::trunc((event->timestamp - first) / bins.width);
    const auto index = position >= 0 && position < static_cast<double>(count - 1) ? static_cast<std::size_t>(position)
                                                                                   : count - 1;
    bins.values[index] += add(*event);
  }
  return bins;
}

// The last timestamp minus the first; 0 without events.
double spanOf(std::span<const TransferEvent* const> sorted) {
  return sorted.empty() ? 0.0 : sorted.back()->timestamp - sorted.front()->timestamp;
}

std::vector<ReportSeries> seriesOf(std::string name, TimeBins& bins) {
  if (bins.starts.empty()) return {};
  return {ReportSeries{std::move(name), std::move(bins.starts), std::move(bins.values)}};
}

std::vector<std::string> captureLimitationsAndRest(const CaptureDocument& capture, std::vector<std::string> own,
                                                   std::vector<std::string> callers) {
  auto limitations = captureLimitations(capture);
  limitations.insert(limitations.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return report_builder_detail::joinedLimitations(std::move(limitations), std::move(callers));
}

}  // namespace

ReportDataSource captureDataSource(const CaptureDocument& capture, std::optional<std::string> sha256) {
  std::string titles;
  for (const auto source : capture.sources) {
    if (!titles.empty()) titles += ", ";
    titles += title(source);
  }
  return ReportDataSource{"Pollwick capture", capture.name, std::move(sha256),
                          fmt::format("{}, {}, sources: {}; generator {}", title(capture.role),
                                      countedText(capture.events.size(), "transfer", "transfers"), titles, capture.generator)};
}

std::vector<std::string> captureLimitations(const CaptureDocument& capture) {
  std::vector<std::string> out;
  for (const auto source : capture.sources) out.push_back(fmt::format("{}: {}", title(source), summary(source)));
  if (capture.droppedCount > 0) {
    const bool one = capture.droppedCount == 1;
    out.push_back(fmt::format("{} {} dropped during capture and {} missing from every count and chart.",
                              countedText(capture.droppedCount, "event", "events"), one ? "was" : "were",
                              one ? "is" : "are"));
  }
  const bool withheld = std::any_of(capture.events.begin(), capture.events.end(),
                                    [](const TransferPointer& e) { return e && e->payload.isWithheld(); });
  if (withheld) {
    out.emplace_back(
        "Some payloads were withheld (privacy rules) and are not part of byte counts beyond their reported length.");
  }
  out.insert(out.end(), capture.notes.begin(), capture.notes.end());
  return out;
}

std::vector<const TransferEvent*> sortedEvents(const CaptureDocument& capture) {
  // Sorting (timestamp, pointer) pairs keeps the comparisons off the records.
  std::vector<std::pair<double, const TransferEvent*>> keyed;
  keyed.reserve(capture.events.size());
  for (const auto& event : capture.events) {
    // NaN sorts last, so that the order stays a strict weak one.
    if (event) {
      keyed.emplace_back(std::isnan(event->timestamp) ? std::numeric_limits<double>::infinity() : event->timestamp,
                         event.get());
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const TransferEvent*> out;
  out.reserve(keyed.size());
  for (const auto& entry : keyed) out.push_back(entry.second);
  return out;
}

double binWidth(double span, int target) {
  const double t = std::max(target, 1);
  for (const double w : kWidthLadder) {
    if (t >= span / w) return w;
  }
  return span / t;
}

TimeBins activityBins(std::span<const TransferEvent* const> sorted, int target) {
  return timeBins(sorted, target, [](const TransferEvent&) { return 1.0; });
}

TimeBins throughputBins(std::span<const TransferEvent* const> sorted, int target) {
  return timeBins(sorted, target, [](const TransferEvent& e) { return static_cast<double>(e.byteCount()); });
}

double percentile(std::span<const double> ascending, double fraction) {
  if (ascending.empty()) return std::numeric_limits<double>::quiet_NaN();
  const double last = static_cast<double>(ascending.size() - 1);
  const double index = std::clamp(std::round(last * fraction), 0.0, last);
  return ascending[static_cast<std::size_t>(std::isnan(index) ? 0.0 : index)];
}

std::vector<std::string> transferRow(const TransferEvent& event) {
  std::string payload;
  if (const auto* captured = event.payload.capturedPayload()) {
    payload = hexPreview(captured->bytes, 16);
  } else {
    payload = event.payload.isWithheld() ? "withheld" : "unavailable";
  }
  return {fmt::format("{}", event.id),
          fmt::format("{:.6f}", event.timestamp),
          std::string(event.deviceLabel.view()),
          typeTitle(event.transferType),
          std::string(label(event.direction)),
          event.endpointText(),
          observedText(event.actualLength, [](std::int64_t n) { return fmt::format("{}", n); }),
          observedText(event.status, [](CompletionStatus s) { return std::string(rawValue(s)); }),
          std::move(payload)};
}

ReportDocument communicationReport(const CaptureDocument& capture, std::optional<std::string> sha256,
                                   ReportDeviceInfo device, std::size_t transferLimit, ReportFrame frame) {
  const auto sorted = sortedEvents(capture);
  std::vector<const CaptureMarker*> markers;
  markers.reserve(capture.markers.size());
  for (const auto& marker : capture.markers) markers.push_back(&marker);
  std::stable_sort(markers.begin(), markers.end(),
                   [](const CaptureMarker* a, const CaptureMarker* b) { return a->timestamp < b->timestamp; });

  // Totals gathered in one pass into a slot per (type, direction, endpoint)
  // and only then named and put into text order.
  struct Totals {
    std::int64_t transfers = 0;
    std::int64_t bytes = 0;
    std::int64_t nonSuccess = 0;
  };
  std::vector<Totals> slots(kTypeSlots * 2 * kEndpointSlots);
  for (const TransferEvent* event : sorted) {
    Totals& totals = slots[(typeSlot(*event) * 2 + directionSlot(*event)) * kEndpointSlots + endpointSlot(*event)];
    ++totals.transfers;
    totals.bytes += event->byteCount();
    if (const auto* status = event->status.get(); status && *status != CompletionStatus::success) ++totals.nonSuccess;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> keyed;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    const Totals& totals = slots[slot];
    if (totals.transfers == 0) continue;
    const std::size_t endpoint = slot % kEndpointSlots;
    const std::size_t direction = (slot / kEndpointSlots) % 2;
    const std::size_t type = slot / kEndpointSlots / 2;
    std::vector<std::string> row = {typeSlotTitle(type), directionSlotText(direction), endpointSlotText(endpoint),
                                    fmt::format("{}", totals.transfers), fmt::format("{}", totals.bytes),
                                    fmt::format("{}", totals.nonSuccess)};
    keyed.emplace_back(row[0] + "|" + row[1] + "|" + row[2], std::move(row));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::vector<std::string>> trafficRows;
  trafficRows.reserve(keyed.size());
  for (auto& entry : keyed) trafficRows.push_back(std::move(entry.second));

  TimeBins activity = activityBins(sorted, chartBins);
  const double width = activity.width;

  std::vector<std::vector<std::string>> markerRows;
  markerRows.reserve(markers.size());
  for (const CaptureMarker* marker : markers) {
    markerRows.push_back({fmt::format("{:.6f}", marker->timestamp), marker->label, marker->note});
  }

  const std::size_t listed = std::min(transferLimit, sorted.size());
  std::vector<std::vector<std::string>> transferRows;
  transferRows.reserve(listed);
  for (std::size_t i = 0; i < listed; ++i) transferRows.push_back(transferRow(*sorted[i]));
  std::string transferNote;
  if (transferLimit < sorted.size()) {
    transferNote = fmt::format("First {} of {}. Export the capture as CSV for all of them.", transferLimit,
                               countedText(sorted.size(), "transfer", "transfers"));
  }

  std::string summary = fmt::format("{} over {:.3f} s; {}; {} dropped.", countedText(sorted.size(), "transfer", "transfers"),
                                    spanOf(sorted), countedText(markers.size(), "marker", "markers"), capture.droppedCount);

  std::vector<ReportSection> sections;
  sections.push_back(
      {"Traffic by Endpoint",
       {ReportBlock::table(plainTable("by_endpoint",
                                      {"Type", "Direction", "Endpoint", "Transfers", "Bytes", "Non-success"},
                                      std::move(trafficRows)))}});
  sections.push_back({"Activity",
                      {ReportBlock::chart({"transfers_over_time",
                                           fmt::format("Transfers per {} s", ReportChartRenderer::formatNumber(width)),
                                           "Time since first transfer (s)", "Transfers",
                                           seriesOf("Transfers", activity)})}});
  sections.push_back(
      {"Markers",
       {ReportBlock::table(plainTable("markers", {"Time (s)", "Label", "Note"}, std::move(markerRows)))}});
  sections.push_back({"Transfers",
                      {ReportBlock::table(plainTable(
                          "transfers",
                          {"ID", "Time (s)", "Device", "Type", "Dir", "Endpoint", "Length", "Status",
                           "Payload (first 16 bytes)"},
                          std::move(transferRows), std::move(transferNote)))}});

  auto limitations = captureLimitationsAndRest(capture, {}, std::move(frame.limitations));
  return report_builder_detail::makeDocument(ReportKind::communication, std::nullopt, frame,
                                             {captureDataSource(capture, std::move(sha256))}, std::move(device),
                                             std::move(limitations), std::move(summary), std::move(sections));
}

ReportDocument performanceReport(const CaptureDocument& capture, std::optional<std::string> sha256,
                                 ReportDeviceInfo device, ReportFrame frame) {
  const auto sorted = sortedEvents(capture);

  std::vector<double> durations;
  for (const TransferEvent* event : sorted) {
    if (const auto* d = event->duration.get(); d && !std::isnan(*d)) durations.push_back(*d * 1000);
  }
  std::sort(durations.begin(), durations.end());
  const auto ms = [&](double value) {
    return durations.empty() ? std::string("not observed") : fmt::format("{:.3f} ms", value);
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  std::vector<ReportFact> durationFacts = {
      {"Transfers with a measured duration", fmt::format("{} of {}", durations.size(), sorted.size())},
      {"Minimum", ms(durations.empty() ? none : durations.front())},
      {"Median", ms(percentile(durations, 0.5))},
      {"95th percentile", ms(percentile(durations, 0.95))},
      {"Maximum", ms(durations.empty() ? none : durations.back())},
  };

  TimeBins throughput = throughputBins(sorted, chartBins);
  const double width = throughput.width;
  if (width > 0) {
    for (double& value : throughput.values) value /= width;
  }

  struct Totals {
    std::int64_t bytes = 0;
    std::int64_t transfers = 0;
  };
  std::vector<Totals> slots(2 * kEndpointSlots);
  for (const TransferEvent* event : sorted) {
    Totals& totals = slots[directionSlot(*event) * kEndpointSlots + endpointSlot(*event)];
    totals.bytes += event->byteCount();
    ++totals.transfers;
  }
  const double span = std::max(spanOf(sorted), 0.0);
  std::vector<std::vector<std::string>> endpointRows;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    const Totals& totals = slots[slot];
    if (totals.transfers == 0) continue;
    endpointRows.push_back(
        {endpointSlotText(slot % kEndpointSlots) + " " + directionSlotText(slot / kEndpointSlots),
         fmt::format("{}", totals.transfers), fmt::format("{}", totals.bytes),
         span > 0 ? fmt::format("{:.1f}", static_cast<double>(totals.bytes) / span)
                  : std::string("not computable (one instant)")});
  }
  std::sort(endpointRows.begin(), endpointRows.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });

  std::vector<ReportSection> sections;
  sections.push_back({"Transfer Duration", {ReportBlock::facts(std::move(durationFacts))}});
  ReportTable endpoints{"throughput_by_endpoint", "By endpoint", {"Endpoint", "Transfers", "Bytes", "Average bytes/s"},
                        std::move(endpointRows), {}};
  sections.push_back({"Throughput",
                      {ReportBlock::chart({"throughput", "Throughput", "Time since first transfer (s)",
                                           "Bytes per second", seriesOf("Bytes/s", throughput)}),
                       ReportBlock::table(std::move(endpoints))}});

  auto limitations = captureLimitationsAndRest(
      capture,
      {"Durations are those reported by the capture source; they are not bus-level timing unless the source is a "
       "hardware analyzer.",
       fmt::format("Throughput is computed from the lengths of observed transfers per time bin of {} s.",
                   ReportChartRenderer::formatNumber(width))},
      std::move(frame.limitations));
  return report_builder_detail::makeDocument(ReportKind::performance, std::nullopt, frame,
                                             {captureDataSource(capture, std::move(sha256))}, std::move(device),
                                             std::move(limitations), {}, std::move(sections));
}

}  // namespace pollwick::ReportBuilder
