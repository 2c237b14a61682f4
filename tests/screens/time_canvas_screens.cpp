// The transfer lanes over the shared bulk recording with a chosen range,
// bookmarks and a selection; the lanes of thirteen endpoints, two of them in
// "Other endpoints"; the timeline with every metric, endpoint rows, markers,
// a selection and a cursor.

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/ui_inspector/timeline_canvas.hpp"
#include "pollwick/ui_inspector/transfer_lanes.hpp"
#include "screens.hpp"
#include "test_paths.hpp"

namespace pollwick::screens {

namespace time_canvas_screens {

// A list the lanes show, kept for the life of the program.
struct Shown {
  std::vector<TransferPointer> events;
};

QWidget* lanesOver(const std::vector<TransferPointer>& events, std::optional<std::uint64_t> selection,
                   std::vector<double> bookmarks, std::optional<ui::LaneRange> range) {
  auto* lanes = new ui::TransferLanes;
  lanes->setInput({events, 1, std::nullopt, selection, std::move(bookmarks), range});
  return lanes;
}

QWidget* recordingLanes() {
  static Shown shown;
  const auto imported = CaptureImportService::importFileNow(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng",
                                                             CaptureImportLimits::standard());
  shown.events.assign(imported.events.begin(), imported.events.end());
  const double first = shown.events.front()->timestamp;
  const double span = shown.events.back()->timestamp - first;
  const std::uint64_t selected = shown.events[shown.events.size() / 2]->id;
  return lanesOver(shown.events, selected, {first + span * 0.2, first + span * 0.7},
                   ui::LaneRange{first + span * 0.35, first + span * 0.6});
}

TransferPointer made(std::uint64_t id, double t, std::uint8_t endpoint, TransferType type, std::int64_t bytes,
                     CompletionStatus status = CompletionStatus::success) {
  TransferEvent e;
  e.id = id;
  e.timestamp = t;
  e.endpointAddress = endpoint;
  e.direction = endpoint & 0x80 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
  e.transferType = type;
  e.actualLength = bytes;
  e.status = status;
  return std::make_shared<const TransferEvent>(std::move(e));
}

QWidget* overflowLanes() {
  static Shown shown;
  std::mt19937 random(13);
  const std::array<TransferType, 4> types{TransferType::control, TransferType::isochronous, TransferType::bulk,
                                          TransferType::interrupt};
  std::uint64_t id = 1;
  // Thirteen lanes, the lane of endpoint k with 14 − k transfers a second.
  for (int k = 0; k < 13; ++k) {
    const auto endpoint = static_cast<std::uint8_t>(k == 0 ? 0x00 : (k + 1) / 2 | (k % 2 ? 0x80 : 0));
    const TransferType type = k == 0 ? TransferType::control : types[static_cast<std::size_t>(k % 4)];
    for (int i = 0; i < (14 - k) * 4; ++i) {
      const double t = std::uniform_real_distribution<double>(0, 4)(random);
      const auto bytes = static_cast<std::int64_t>(std::pow(2.0, std::uniform_int_distribution<int>(0, 12)(random)));
      shown.events.push_back(made(id++, t, endpoint, type, bytes,
                                  i % 23 == 7 ? CompletionStatus::stall : CompletionStatus::success));
    }
  }
  std::sort(shown.events.begin(), shown.events.end(),
            [](const TransferPointer& a, const TransferPointer& b) { return a->timestamp < b->timestamp; });
  return lanesOver(shown.events, shown.events[40]->id, {1.5}, std::nullopt);
}

QWidget* timeline() {
  // Kept for the life of the program: the canvas reads it.
  static CaptureStore store(100000);
  std::vector<TransferEvent> events;
  std::mt19937 random(7);
  for (int i = 0; i < 6000; ++i) {
    TransferEvent e;
    e.timestamp = i * 0.002;
    e.deviceKey = i % 5 == 0 ? "046D:C31C@1-1" : "1209:0001@1-2";
    e.deviceLabel = i % 5 == 0 ? "Keyboard K120" : "Pollwick Pad";
    const int stream = i % 5 == 0 ? 0 : 1 + i % 3;
    e.endpointAddress = std::array<std::uint8_t, 4>{0x81, 0x02, 0x82, 0x83}[static_cast<std::size_t>(stream)];
    e.direction = stream == 1 ? TransferDirection::hostToDevice : TransferDirection::deviceToHost;
    e.transferType = stream == 0 ? TransferType::interrupt : TransferType::bulk;
    // A burst in the middle, a quiet stretch after it.
    const double phase = std::sin(e.timestamp * 0.9);
    if (e.timestamp > 7 && e.timestamp < 8.2) continue;
    const auto bytes = static_cast<std::int64_t>(64 + 448 * (phase * phase) * std::uniform_real_distribution<double>(0.5, 1)(random));
    e.actualLength = bytes;
    e.requestedLength = bytes;
    e.duration = 0.0002 + 0.0008 * std::uniform_real_distribution<double>(0, 1)(random);
    e.status = i % 97 == 0 ? CompletionStatus::timeout : (i % 131 == 0 ? CompletionStatus::stall : CompletionStatus::success);
    e.source = CaptureSourceKind::interfaceMonitor;
    events.push_back(std::move(e));
  }
  store.append(std::move(events));
  store.addMarker({UUID::random(), 3.2, "Button pressed", ""});
  store.addMarker({UUID::random(), 9.1, "Reset", ""});

  auto* graph = new ui::TimelineGraph;
  TimelineConfig config;
  config.metrics.assign(allSignalMetrics.begin(), allSignalMetrics.end());
  config.showEndpoints = true;
  config.range = {0, 12};
  config.selection = TimeRange{4.5, 6};
  config.cursor = 10.4;
  config.deviceLabels = store.deviceLabels();
  graph->setInput(&store, config);
  return graph;
}

}  // namespace time_canvas_screens

void addTimeCanvasScreens(std::vector<Screen>& screens) {
  using namespace time_canvas_screens;
  screens.push_back({"lanes-recording", QSize(1200, 262), recordingLanes, {}, true});
  screens.push_back({"lanes-overflow", QSize(1200, 262), overflowLanes, {}});
  screens.push_back({"timeline-every-metric", QSize(1200, 22 + 10 * 44 + 4 * 13 + 20), timeline, {}});
}

}  // namespace pollwick::screens
