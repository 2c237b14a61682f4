// The capture views: the Capture Status pane on the recorded keyboard, the
// no-capture banner over three simulated devices, the sources menu opened,
// and the protocol inspector's capture sources pane.

#include <QBoxLayout>
#include <QMenu>

#include "app_model_world.hpp"
#include "pollwick/ui_inspector/capture_sources_pane.hpp"
#include "pollwick/ui_inspector/capture_status_view.hpp"
#include "pollwick/ui_inspector/sources_menu.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "screens.hpp"
#include "transfer_builders.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::screens {

namespace capture_screens {

// The recorded keyboard machine, for as long as the screenshots live.
testing::AppModelWorld& keyboardMachine() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& w) {
    for (const auto& file : testing::umockdevRecordings()) {
      if (file.filename() == "usbkbd.umockdev") w.addRecordings({file});
    }
  });
}

SimulatedDevice gadget(std::uint16_t pid, std::string name, std::uint8_t interfaceClass, std::string driver = {}) {
  SimulatedDescriptors::InterfaceFacts first;
  first.interfaceClass = interfaceClass;
  first.endpoints = {{0x81, 3, 8, 10}};
  SimulatedDescriptors::InterfaceFacts second;
  second.number = 1;
  second.endpoints = {{0x82, 2, 64, 0}};
  SimulatedDeviceBuilder builder(0x1209, pid);
  builder.strings("Quillory", std::move(name));
  if (interfaceClass == 3) {
    builder.interface(first, std::string("usbhid"), Bytes{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0});
  } else if (driver.empty()) {
    builder.interface(first);
  } else {
    builder.interface(first, driver);
  }
  builder.interface(second);
  return builder.build();
}

// Three simulated devices and two saved captures.
testing::AppModelWorld& threeDevices() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& w) {
    w.attach(gadget(0x0001, "Pollwick Pad", 3));
    w.attach(gadget(0x0002, "Bench Meter & Logger", 0xFF, "ftdi_sio"));
    w.attach(gadget(0x0003, "Vendor Widget", 0xFF));
    Lab& lab = w.model->lab();
    const UUID saved =
        testing::storeSavedCapture(lab, "Baseline before pairing", {testing::transferAt(1), testing::transferAt(2)});
    // Two command discovery sessions under "Analysis Projects", one for a device.
    lab.createDiscoverySession("Pad LED commands", w.model->devices().at(0), "");
    lab.createDiscoverySession("Meter settings", std::nullopt, "");
    w.world->runReady();
    // Adding replaces the list: the session's id first, then the change.
    std::optional<UUID> pad;
    for (const DiscoverySession& session : lab.discoverySessions()) {
      if (session.name == "Pad LED commands") pad = session.id;
    }
    if (pad) lab.addCaptureToDiscoverySession(saved, *pad, SessionCaptureRole::baseline);
    w.world->runReady();
    lab.live().append({testing::transferAt(1), testing::transferAt(2), testing::transferAt(3)});
    lab.liveRevision.set(lab.live().revision());
  });
}

QWidget* captureStatus() { return new ui::CaptureStatusView(*keyboardMachine().model, systemDialogs()); }

QWidget* banner() {
  auto* frame = new QWidget;
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(20, 20, 20, 20);
  column->addWidget(new ui::NoCaptureBanner(*threeDevices().model, frame));
  column->addStretch(1);
  return frame;
}

QWidget* openMenu() {
  static auto* holder = new ui::SourcesMenu(*threeDevices().model);
  holder->rebuild();
  return holder->sourcesMenu();
}

QWidget* sourcesPane() {
  static Property<TransferFilter> filter;
  return new ui::CaptureSourcesPane(*threeDevices().model, filter);
}

}  // namespace capture_screens

void addCaptureScreens(std::vector<Screen>& screens) {
  using namespace capture_screens;
  screens.push_back({"capture-status-keyboard", QSize(1100, 760), captureStatus, {}, true});
  // The narrowest the pane takes: the device list and the detail's ladder whole.
  screens.push_back({"capture-status-smallest", QSize(720, 520), captureStatus, {}, true});
  screens.push_back({"capture-banner-three-devices", QSize(700, 260), banner, {}});
  screens.push_back({"capture-sources-menu-open", QSize(300, 245), openMenu, {}});
  screens.push_back({"capture-sources-pane", QSize(240, 760), sourcesPane, {}});
}

}  // namespace pollwick::screens
