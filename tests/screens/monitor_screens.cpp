// The live signal monitor: simulated traffic of two devices followed live
// with a transfer selected, the no-capture banner over an empty capture, and
// the toolbar in two rows in a narrow window, the marker editor.

#include <cmath>
#include <random>

#include "app_model_world.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_monitor/marker_editor.hpp"
#include "pollwick/ui_monitor/monitor_view.hpp"
#include "screens.hpp"
#include "transfer_builders.hpp"

namespace pollwick::screens {

namespace monitor_screens {

// Nine seconds of traffic from the first second on: a keypad's
// interrupt reports and a meter's bulk reads and writes, a stall or two.
void feedTraffic(Lab& lab) {
  std::mt19937 random(5);
  std::vector<TransferEvent> events;
  for (int i = 0; i < 900; ++i) {
    const double t = 1.0 + i * 0.01;
    const bool keypad = i % 3 != 0;
    TransferEvent e = testing::transferAt(t, keypad ? "pad" : "meter", keypad ? "Pollwick Pad" : "Bench Meter & Logger");
    e.interfaceNumber = Observed<std::int64_t>(keypad ? 0 : 1);
    const bool in = keypad || i % 2 == 0;
    e.direction = in ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    e.endpointAddress = Observed<std::uint8_t>(keypad ? 0x81 : (in ? 0x82 : 0x02));
    e.transferType = Observed<TransferType>(keypad ? TransferType::interrupt : TransferType::bulk);
    const auto size = keypad ? 8 : 16 + static_cast<int>(48 * (1 + std::sin(t)));
    e.requestedLength = Observed<std::int64_t>(keypad ? 8 : 128);
    e.actualLength = Observed<std::int64_t>(size);
    Bytes bytes(static_cast<std::size_t>(size));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 0xFF);
    e.payload = PayloadState::captured(std::move(bytes), size);
    e.duration = Observed<double>(0.0005 + (random() % 100) / 100000.0);
    e.status = Observed<CompletionStatus>(i % 211 == 17 ? CompletionStatus::stall : CompletionStatus::success);
    e.source = keypad ? CaptureSourceKind::hidManager : CaptureSourceKind::interfaceMonitor;
    events.push_back(std::move(e));
  }
  lab.live().append(std::move(events));
  lab.liveRevision.set(lab.live().revision());
  lab.live().addMarker({UUID::random(), 6.2, "Button Pressed", ""});
  lab.liveRevision.set(lab.live().revision());
}

// The keypad and the meter, listed.
void listDevices(testing::AppModelWorld& w) {
  w.model->upsertDevice(testing::listedDevice(1, "Pollwick Pad", 0x0001));
  w.model->upsertDevice(testing::listedDevice(2, "Bench Meter & Logger", 0x0002));
}

testing::AppModelWorld& trafficWorld() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& w) {
    listDevices(w);
    feedTraffic(w.model->lab());
    w.model->lab().selectedEventID.set(w.model->lab().live()[850].id);
  });
}

testing::AppModelWorld& emptyWorld() { return testing::worldFor<struct Tag>(listDevices); }

QWidget* traffic() { return new ui::LiveSignalMonitorView(*trafficWorld().model, systemDialogs()); }
QWidget* banner() { return new ui::LiveSignalMonitorView(*emptyWorld().model, systemDialogs()); }
// The marker editor over the traffic's marker, with a note.
QWidget* markerEditor() {
  CaptureMarker marker = trafficWorld().model->lab().live().markers().at(0);
  marker.note = "LED blinked twice";
  return new ui::MarkerEditor(trafficWorld().model->lab(), marker, nullptr);
}

// Paused where the traffic ends, so the picture does not move with the clock.
void pauseAtEnd(QWidget* widget) {
  auto* view = static_cast<ui::LiveSignalMonitorView*>(widget);
  view->mutableState().paused = true;
  view->onPause(true);
  view->mutableState().pausedAt = trafficWorld().model->lab().live().lastTimestamp() + 0.5;
  view->refresh();
}

}  // namespace monitor_screens

void addMonitorScreens(std::vector<Screen>& screens) {
  using namespace monitor_screens;
  screens.push_back({"monitor-traffic", QSize(1360, 900), traffic, pauseAtEnd});
  screens.push_back({"monitor-banner", QSize(1100, 720), banner, {}});
  screens.push_back({"monitor-two-row-toolbar", QSize(800, 620), traffic, pauseAtEnd});
  screens.push_back({"monitor-marker-editor", QSize(360, 170), markerEditor, {}});
}

}  // namespace pollwick::screens
