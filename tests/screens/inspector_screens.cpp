// The protocol inspector's transfer grid over a mixed capture: control
// requests with their setup bytes, keyboard reports, bulk traffic of a
// second device, a stall, a withheld payload, a transfer whose endpoint the
// source could not see, a bookmark, a note and a selection. The pane itself
// over the shared bulk recording filtered to one endpoint and a range, over
// the empty live capture and over an empty saved one; the filter bar in its
// two rows. In the main window, a transfer of the mixed capture selected: at
// 980×600, where the detail shows in the list's place, and at 1280×800 with
// the inspector.

#include <map>

#include <QComboBox>

#include "app_model_world.hpp"
#include "external_tools.hpp"
#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/capture_files/capture_import_service.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_inspector/panes.hpp"
#include "pollwick/ui_inspector/protocol_inspector_view.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "test_paths.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace inspector_screens {

Settings& gridSettings() {
  static testing::TemporaryFolder folder("pollwick-screens-inspector-");
  static Settings settings(folder.path() / "settings.json", std::make_shared<ManualExecutor>());
  return settings;
}

struct Builder {
  std::vector<TransferEvent> events;
  double t = 12.0402;

  TransferEvent& add(std::string_view device, std::optional<std::uint8_t> endpoint, TransferDirection direction,
                     TransferType type, Bytes payload, double gap) {
    TransferEvent e;
    e.timestamp = t += gap;
    const bool keyboard = device == "Keyboard";
    e.deviceKey = keyboard ? "046D:C31C@1-1" : "1209:0001@1-2";
    e.deviceLabel = keyboard ? "Keyboard K120" : "Pollwick Pad";
    if (endpoint) e.endpointAddress = *endpoint;
    e.direction = direction;
    e.transferType = type;
    e.interfaceNumber = std::int64_t{0};
    e.requestedLength = static_cast<std::int64_t>(payload.size());
    e.actualLength = static_cast<std::int64_t>(payload.size());
    const auto n = static_cast<std::int64_t>(payload.size());
    e.payload = PayloadState::captured(std::move(payload), n);
    e.status = CompletionStatus::success;
    e.duration = 0.000125 + gap / 40;
    e.source = CaptureSourceKind::interfaceMonitor;
    events.push_back(std::move(e));
    return events.back();
  }
  TransferEvent& control(std::string_view device, SetupPacket setup, Bytes payload, double gap) {
    TransferEvent& e = add(device, 0x00, setup.direction(), TransferType::control, std::move(payload), gap);
    e.setup = setup;
    e.requestedLength = std::int64_t{setup.wLength};
    e.source = CaptureSourceKind::pollwickRequest;
    return e;
  }
};

Bytes counting(std::size_t n, std::uint8_t from) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i * 7);
  return out;
}

std::vector<TransferEvent> mixedCapture() {
  using D = TransferDirection;
  Builder b;
  b.control("Keyboard", {0x80, 0x06, 0x0100, 0x0000, 0x0012},
            {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08, 0x6D, 0x04, 0x1C, 0xC3, 0x10, 0x01, 0x01, 0x02, 0x00, 0x01},
            0);
  b.control("Keyboard", {0x80, 0x06, 0x0200, 0x0000, 0x0022}, counting(34, 0x09), 0.0011);
  b.control("Keyboard", {0x21, 0x0A, 0x0000, 0x0000, 0x0000}, {}, 0.0009);
  for (int i = 0; i < 4; ++i) {
    b.add("Keyboard", 0x81, D::deviceToHost, TransferType::interrupt,
          {0x00, 0x00, static_cast<std::uint8_t>(i % 2 ? 0x00 : 0x04 + i), 0x00, 0x00, 0x00, 0x00, 0x00}, 0.008);
  }
  b.add("Pad", 0x02, D::hostToDevice, TransferType::bulk, counting(64, 0xA5), 0.0031);
  b.add("Pad", 0x82, D::deviceToHost, TransferType::bulk, counting(512, 0x10), 0.0007);
  TransferEvent& stall = b.control("Keyboard", {0x21, 0x09, 0x0200, 0x0000, 0x0001}, {0x02}, 0.0042);
  stall.status = CompletionStatus::stall;
  stall.actualLength = std::int64_t{0};
  b.add("Pad", 0x02, D::hostToDevice, TransferType::bulk, {0x01, 0x80, 0x00, 0xFF}, 0.0013);
  TransferEvent& withheld = b.add("Pad", 0x83, D::deviceToHost, TransferType::interrupt, {}, 0.0021);
  withheld.payload = PayloadState::withheld("large inbound payload");
  withheld.actualLength = std::int64_t{128};
  TransferEvent& hid = b.add("Keyboard", std::nullopt, D::deviceToHost, TransferType::interrupt,
                             {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0.0050);
  hid.source = CaptureSourceKind::hidManager;
  hid.duration = Observed<double>::unavailable();
  TransferEvent& cancelled = b.add("Pad", 0x82, D::deviceToHost, TransferType::bulk, {}, 0.0104);
  cancelled.status = CompletionStatus::cancelled;
  cancelled.payload = PayloadState::unavailable();
  cancelled.actualLength = Observed<std::int64_t>::unavailable();
  cancelled.requestedLength = std::int64_t{512};
  b.add("Pad", 0x84, D::deviceToHost, TransferType::isochronous, counting(24, 0x40), 0.0010);
  for (int i = 0; i < 3; ++i) {
    b.add("Keyboard", 0x81, D::deviceToHost, TransferType::interrupt,
          {0x02, 0x00, static_cast<std::uint8_t>(i == 1 ? 0x39 : 0x00), 0x00, 0x00, 0x00, 0x00, 0x00}, 0.008);
  }
  TransferEvent& timeout = b.add("Pad", 0x82, D::deviceToHost, TransferType::bulk, {}, 0.0500);
  timeout.status = CompletionStatus::timeout;
  timeout.payload = PayloadState::captured({}, 0);
  timeout.actualLength = std::int64_t{0};
  timeout.duration = 0.05;
  return std::move(b.events);
}

QWidget* transferGrid() {
  CaptureStore store(1000);
  store.append(mixedCapture());
  store.addMarker({UUID::random(), store[7].timestamp, bookmarkLabel(8), ""});
  const auto bookmarks = TransferBookmarks::fromMarkers(store.markers());
  InspectorCache cache;
  cache.refresh(std::nullopt, store, {}, bookmarks);

  auto* grid = new ui::TransferGrid(gridSettings());
  grid->setBookmarked([bookmarks](const TransferEvent& e) { return bookmarks.contains(e.id); });
  const std::map<std::uint64_t, std::string> notes{{5, "Caps Lock pressed"}, {10, "LED command refused?"}};
  grid->setNote([notes](const TransferEvent& e) {
    const auto found = notes.find(e.id);
    return found == notes.end() ? std::string() : found->second;
  });
  grid->setInput({cache.events(), cache.stamp(), std::nullopt, std::uint64_t{9}, std::nullopt});
  return grid;
}

// The pane's model: nothing live, saved captures put in directly (and not
// written to the workspace folder, which the other screens read).
testing::AppModelWorld& paneWorld() { return testing::worldFor<struct Tag>(); }



// The pane showing `captureID` (the live capture when none), built as the
// router builds it.
QWidget* pane(std::optional<UUID> captureID) {
  Lab& lab = paneWorld().model->lab();
  lab.inspectorCaptureID.set(captureID);
  lab.selectedEventID.set(std::nullopt);
  paneWorld().model->showInspector.set(true);
  return new ui::ProtocolInspectorView(*paneWorld().model, systemDialogs());
}

// The bulk recording, filtered to its IN endpoint and to a range over the
// middle of it, with a transfer selected.
QWidget* recordingPane() {
  const auto imported = CaptureImportService::importFileNow(testing::fixturesDir() / "captures/usbpcap-vendor-bulk.pcapng",
                                                             CaptureImportLimits::standard());
  const auto events = imported.events;
  std::vector<TransferEvent> copies;
  for (const auto& e : events) copies.push_back(*e);
  auto* view = static_cast<ui::ProtocolInspectorView*>(
      pane(testing::storeSavedCapture(paneWorld().model->lab(), "usbpcap-vendor-bulk", std::move(copies))));
  TransferFilter filter;
  filter.endpoint = 0x81;
  const double first = events.front()->timestamp;
  const double span = events.back()->timestamp - first;
  filter.range = std::pair{first + span * 0.25, first + span * 0.55};
  view->pane().filter.set(filter);
  // The third transfer shown.
  int passed = 0;
  for (const auto& e : events) {
    if (e->endpointAddress == std::optional<std::uint8_t>(0x81) && e->timestamp >= filter.range->first &&
        ++passed == 3) {
      paneWorld().model->lab().selectedEventID.set(e->id);
      break;
    }
  }
  return view;
}

// The filter bar where its controls need two rows, with choices made.
QWidget* twoRowFilterBar() {
  static Property<TransferFilter> filter;
  TransferFilter chosen;
  chosen.endpoint = 0x81;
  chosen.direction = TransferFilter::Direction::in;
  chosen.errorsOnly = true;
  chosen.search = "A5 ?? 01";
  filter.set(chosen);
  auto* bar = new ui::InspectorFilterBar(filter);
  bar->showFilter(chosen, {0x02, 0x81, 0x17F});
  return bar;
}

// The main window on the Protocol Inspector over the mixed capture, the
// second control request selected (the list shows it in view).
testing::AppModelWorld& windowWorld() { return testing::worldFor<struct WindowTag>(); }

QWidget* windowWithTransfer() {
  AppModel& model = *windowWorld().model;
  Lab& lab = model.lab();
  if (!lab.inspectorCaptureID()) lab.inspectorCaptureID.set(testing::storeSavedCapture(lab, "Keyboard", mixedCapture()));
  lab.selectedEventID.set(2);
  model.showInspector.set(true);
  model.showConsole.set(true);
  return areaMainWindow(model, ui::inspector::registerPanes, WorkspaceSelection::of(WorkspaceSelection::Kind::inspector));
}

void openDetailInPlace(QWidget* window) {
  if (auto* view = dynamic_cast<ui::ProtocolInspectorView*>(static_cast<ui::MainWindow*>(window)->pane())) {
    view->openDetailInPlace();
  }
}

}  // namespace inspector_screens

void addInspectorScreens(std::vector<Screen>& screens) {
  using namespace inspector_screens;
  screens.push_back({"inspector-transfer-grid", QSize(1360, 420), transferGrid, {}});
  const QSize size(1360, 860);
  screens.push_back({"inspector-pane-recording", size, recordingPane, {}, true});
  screens.push_back({"inspector-pane-no-live-transfers", size, [] { return pane(std::nullopt); }, {}});
  screens.push_back({"inspector-pane-empty-capture", size,
                     [] { return pane(testing::storeSavedCapture(paneWorld().model->lab(), "Nothing", {})); }, {}});
  screens.push_back({"inspector-filter-bar-two-rows", QSize(500, 60), twoRowFilterBar, {}});
  screens.push_back({"inspector-window-transfer-980x600", QSize(980, 600), windowWithTransfer, {}});
  screens.push_back({"inspector-window-transfer-detail-980x600", QSize(980, 600), windowWithTransfer, openDetailInPlace});
  screens.push_back({"inspector-window-transfer-1280x800-inspector", QSize(1280, 800), windowWithTransfer, {}});
}

}  // namespace pollwick::screens
