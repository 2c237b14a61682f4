// The capture views' Qt-free rules: the sources menu's sections and items,
// the condition badges, the no-capture banner's texts, the capture status
// pane's counters, shown device and payload button, the detail's tables,
// and the capture sources pane's rows.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app_model_world.hpp"
#include "pollwick/app_inspector/capture_views.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "transfer_builders.hpp"

namespace pollwick::capture_views_test {

using namespace capture_views;
using testing::listedDevice;

USBInterfaceInfo interface(std::optional<std::uint8_t> number, std::optional<std::uint8_t> alternate,
                           std::uint8_t interfaceClass = 0xFF, std::vector<std::string> drivers = {},
                           std::uint8_t protocol = 0) {
  USBInterfaceInfo i;
  i.number = Observed<std::uint8_t>::from(number);
  i.alternateSetting = Observed<std::uint8_t>::from(alternate);
  i.interfaceClass = Observed<std::uint8_t>(interfaceClass);
  i.interfaceProtocol = Observed<std::uint8_t>(protocol);
  for (auto& d : drivers) i.drivers.push_back({std::move(d), std::nullopt});
  return i;
}

std::vector<std::string> titles(const SourcesMenuSection& section) {
  std::vector<std::string> out;
  for (const auto& item : section.items) out.push_back(item.title + (item.enabled ? "" : " [disabled]"));
  return out;
}

TEST(SourcesMenu, WithoutDevicesOnlyTheFixedEntriesAndTheIdleLabel) {
  const auto menu = sourcesMenu({}, {});
  EXPECT_TRUE(menu.noDevices);
  EXPECT_TRUE(menu.sections.empty());
  EXPECT_FALSE(menu.stopAllEnabled);
  EXPECT_EQ(menu.label, "Sources");
  EXPECT_EQ(menu.symbol, "dot.radiowaves.left.and.right");
}

// A listener that opened no HID node counts as no source, yet Stop All
// stops it.
TEST(SourcesMenu, AListenerWithoutAHIDNodeIsNoSourceButStopAllStopsIt) {
  RunningSources listeningToNothing;
  listeningToNothing.listening = {1};
  const auto idle = sourcesMenu({listedDevice(1, "Board", 0x0001)}, listeningToNothing);
  EXPECT_EQ(idle.label, "Sources");
  EXPECT_TRUE(idle.stopAllEnabled);
}

TEST(SourcesMenu, SectionsListHIDAndEachInterfaceOnceWithTheLabsRunningSources) {
  // A vendor device: HID interface 0 (two alternate settings), a vendor
  // interface 1 with a kernel driver, one whose number is unknown, one whose
  // only driver is a user client.
  USBDevice vendor = listedDevice(1, "Widget & <b>Co</b>", 0x0001);
  vendor.interfaces = {interface(0, 0, 0x03), interface(0, 1, 0x03), interface(1, std::nullopt, 0xFF, {"ftdi_sio"}),
                       interface(std::nullopt, 0), interface(3, 0, 0xFF, {"usbfs"})};
  USBDevice bare = listedDevice(2, "Bare", 0x0002);
  USBDevice keyboard = listedDevice(3, "Keys", 0x0003);
  keyboard.interfaces = {interface(0, 0, 0x03, {}, 1)};
  USBDevice hub = listedDevice(4, "Hub", 0x0004);
  hub.deviceClass = Observed<std::uint8_t>(9);
  hub.interfaces = {interface(0, 0, 0x09)};
  USBDevice storage = listedDevice(5, "Disk", 0x0005);
  storage.interfaces = {interface(0, 0, 0x08)};

  RunningSources running;
  running.listening = {1};
  running.claimed[1] = {3};
  running.active = 2;
  const auto menu = sourcesMenu({vendor, bare, keyboard, hub, storage}, running);
  EXPECT_FALSE(menu.noDevices);
  EXPECT_EQ(menu.label, "Sources (2)");
  EXPECT_EQ(menu.symbol, "record.circle");
  EXPECT_TRUE(menu.stopAllEnabled);
  ASSERT_EQ(menu.sections.size(), 5u);
  // The label stands as it is (the menu doubles "&" itself).
  EXPECT_EQ(menu.sections[0].title, "Widget & <b>Co</b> (1209:0001)");
  EXPECT_EQ(titles(menu.sections[0]),
            (std::vector<std::string>{"Stop HID Listener", "Claim Interface 0 and Read IN Pipes\u2026",
                                      "Claim Interface 1 and Read IN Pipes\u2026 [disabled]",
                                      "Claim Interface 0 and Read IN Pipes\u2026", "Release Interface 3"}));
  EXPECT_EQ(menu.sections[0].items[3].interfaceIndex, 3u);
  EXPECT_EQ(menu.sections[0].items[4].action, SourcesMenuItem::Action::release);
  EXPECT_TRUE(menu.sections[1].items.empty());
  EXPECT_EQ(titles(menu.sections[2]), (std::vector<std::string>{"Start HID Listener (non-exclusive)",
                                                                "Claim Interface 0 and Read IN Pipes\u2026 [disabled]"}));
  EXPECT_EQ(titles(menu.sections[3]),
            (std::vector<std::string>{"Claim Interface 0 and Read IN Pipes\u2026 [disabled]"}));
  EXPECT_EQ(titles(menu.sections[4]),
            (std::vector<std::string>{"Claim Interface 0 and Read IN Pipes\u2026 [disabled]"}));

  RunningSources three;
  three.active = 3;
  EXPECT_EQ(sourcesMenu({bare}, three).label, "Sources (3)");
  EXPECT_EQ(claimTitle(2, "Widget & Co"), "Claim interface 2 of Widget & Co?");
}

TEST(ConditionBadge, EveryConditionHasItsShortTitleAndTint) {
  const std::vector<std::tuple<CaptureCondition, std::string_view, Tint>> table{
      {CaptureCondition::notConnected, "Not Connected", Tint::secondary},
      {CaptureCondition::detectedOnly, "Detected Only", Tint::orange},
      {CaptureCondition::available, "Not Started", Tint::blue},
      {CaptureCondition::running, "Capturing", Tint::green},
      {CaptureCondition::runningNoTraffic, "Capturing, No Traffic", Tint::blue},
      {CaptureCondition::permissionRequired, "Permission Required", Tint::orange},
      {CaptureCondition::accessDenied, "Access Denied", Tint::red},
      {CaptureCondition::inUseByDriver, "In Use by Driver", Tint::red},
      {CaptureCondition::externalHardwareRequired, "External Hardware Required", Tint::secondary},
      {CaptureCondition::importOnly, "Import Only", Tint::orange},
      {CaptureCondition::stopped, "Capture Stopped", Tint::orange},
      {CaptureCondition::notApplicable, "Not Applicable", Tint::secondary},
  };
  ASSERT_EQ(table.size(), allCaptureConditions().size());
  for (const auto& [condition, title, tint] : table) {
    EXPECT_EQ(badge(condition).title, title);
    EXPECT_EQ(badge(condition).tint, tint) << title;
  }
}

TEST(NoCaptureBanner, TextsAndRowsBySavedOrLiveDevicesAndSources) {
  const std::string_view detected =
      "Devices are detected, but no capture source is running. Detecting a device doesn't capture its traffic: "
      "start a source in Sources, or import a capture recorded elsewhere.";
  const std::string_view running =
      "Sources are running, but no transfer has arrived yet. Many devices send only when something changes or in "
      "reply to a command.";
  const auto saved = banner(false, 3, 1);
  EXPECT_EQ(saved.headline, "This session has no transfers");
  EXPECT_FALSE(saved.explanation);
  EXPECT_EQ(saved.deviceRows, 0u);
  // Devices beyond the first four are counted below the rows.
  const std::vector<std::tuple<std::size_t, std::int64_t, std::string_view, std::size_t, std::string>> table{
      {0, 0, "No USB device is connected.", 0, ""}, {0, 1, "No USB device is connected.", 0, ""},
      {3, 0, detected, 3, ""},                     {3, 1, running, 3, ""},
      {4, 0, detected, 4, ""},                     {5, 0, detected, 4, "and 1 more"},
      {6, 0, detected, 4, "and 2 more"},           {6, 1, running, 4, "and 2 more"},
  };
  for (const auto& [devices, sources, text, rows, more] : table) {
    const auto live = banner(true, devices, sources);
    EXPECT_EQ(live.headline, "No transfers captured");
    EXPECT_EQ(live.explanation, text) << devices << " " << sources;
    EXPECT_EQ(live.deviceRows, rows);
    EXPECT_EQ(live.moreDevices, more) << devices;
  }
}

TEST(CaptureStatus, PipelineRowsShowAFullRingOnBothSides) {
  CaptureStore live(Lab::liveCapacity);
  std::vector<TransferEvent> events;
  for (std::int64_t i = 0; i < Lab::liveCapacity + 7; ++i) events.push_back(testing::transferAt(static_cast<double>(i)));
  live.append(std::move(events));
  const auto rows = pipelineRows(live, 2);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].label, "Events Received");
  EXPECT_EQ(rows[0].value, "250007");
  EXPECT_EQ(rows[1].label, "Dropped");
  EXPECT_EQ(rows[1].value, "0");
  EXPECT_EQ(rows[2].label, "Ring Buffer");
  EXPECT_EQ(rows[2].value, "250000 / 250000");
  EXPECT_EQ(rows[3].label, "Sources Running");
  EXPECT_EQ(rows[3].value, "2");
}

TEST(CaptureStatus, TheSelectedListedDeviceElseTheSuggestionWithoutARow) {
  const std::vector<USBDevice> devices{listedDevice(1, "A", 1), listedDevice(2, "B", 2)};
  const auto chosen = shownDevice(devices, 2, devices[0]);
  EXPECT_EQ(chosen.device->id, 2u);
  EXPECT_EQ(chosen.selectedRow, 1u);
  // Unplugged, or never clicked: the suggestion, and no row highlighted.
  for (const auto selected : {std::optional<std::uint64_t>(9), std::optional<std::uint64_t>()}) {
    const auto fallback = shownDevice(devices, selected, devices[0]);
    EXPECT_EQ(fallback.device->id, 1u);
    EXPECT_FALSE(fallback.selectedRow);
  }
  EXPECT_FALSE(shownDevice({}, 1, std::nullopt).device);
}

TEST(CaptureStatus, LastEventTimePayloadButtonAndConsentText) {
  EXPECT_EQ(lastEventTimeText(std::nullopt, 12), "\u2014");
  EXPECT_EQ(lastEventTimeText(2.5, 12.5), "2.500 s (10.0 s ago)");
  EXPECT_EQ(lastEventTimeText(2.5, 13.5), "2.500 s (11.0 s ago)");
  EXPECT_EQ(payloadButton(true, false), PayloadButton::allow);
  EXPECT_EQ(payloadButton(true, true), PayloadButton::allow);
  EXPECT_EQ(payloadButton(false, true), PayloadButton::turnOff);
  EXPECT_EQ(payloadButton(false, false), PayloadButton::none);
  EXPECT_NE(consentMessage().find("They stay on this computer but"), std::string_view::npos);
  EXPECT_EQ(consentMessage().find("Mac"), std::string_view::npos);
  EXPECT_EQ(listenAccessText(HIDListenAccess::granted), "granted");
  EXPECT_EQ(listenAccessText(HIDListenAccess::denied), "denied");
  EXPECT_EQ(listenAccessText(HIDListenAccess::unknown), "unknown");
  USBDevice keyboard = listedDevice(3, "Keys", 0x0003);
  const std::string guidance = listenAccessGuidance(keyboard);
  EXPECT_NE(guidance.find("hidraw"), std::string::npos) << guidance;
  EXPECT_NE(guidance.find("0003"), std::string::npos) << guidance;
}

TEST(CaptureDetail, TheFifteenLadderStatusesTheirTonesAndSymbols) {
  using S = CaptureStage::Status;
  using T = CaptureStage::Tone;
  const std::vector<std::tuple<S, std::string_view, T>> table{
      {S::deviceDetected, "Device Detected", T::ok},
      {S::notConnected, "Not Connected", T::neutral},
      {S::backendAvailable, "Capture Backend Available", T::ok},
      {S::backendUnavailable, "Capture Backend Unavailable", T::problem},
      {S::permissionRequired, "Permission Required", T::attention},
      {S::permissionGranted, "Permission Granted", T::ok},
      {S::permissionNotNeeded, "No Permission Needed", T::neutral},
      {S::sourceConfigured, "Source Configured", T::ok},
      {S::sourceNotConfigured, "Source Not Configured", T::neutral},
      {S::captureRunning, "Capture Running", T::ok},
      {S::captureRunningNoTraffic, "Capture Running \u00b7 No Traffic Yet", T::attention},
      {S::captureStopped, "Capture Stopped", T::attention},
      {S::captureError, "Capture Error", T::problem},
      {S::captureNotStarted, "Capture Not Started", T::neutral},
      {S::importOnly, "Import Only", T::attention},
  };
  ASSERT_EQ(table.size(), allCaptureStageStatuses().size());
  for (const auto& [status, text, t] : table) {
    EXPECT_EQ(title(status), text);
    EXPECT_EQ(tone(status), t) << text;
  }
  EXPECT_EQ(toneStyle(T::ok).symbol, "checkmark.circle.fill");
  EXPECT_EQ(toneStyle(T::attention).symbol, "exclamationmark.circle.fill");
  EXPECT_EQ(toneStyle(T::problem).tint, Tint::red);
  EXPECT_EQ(toneStyle(T::neutral).symbol, "circle.dashed");
  EXPECT_EQ(checkStyle(CaptureCheck::State::warning).symbol, "exclamationmark.triangle.fill");
  EXPECT_EQ(checkStyle(CaptureCheck::State::notApplicable).symbol, "minus.circle");
  EXPECT_EQ(checkStyle(CaptureCheck::State::unknown).symbol, "questionmark.circle");
  std::vector<std::string_view> kinds;
  for (const auto kind : allCaptureStageKinds()) kinds.push_back(stageKindTitle(kind));
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"Detection", "Capture Backend", "Permission", "Source", "Capture",
                                                  "Native Passive Capture"}));
}

TEST(CaptureDetail, TheDescriptionFollowsTheKindOfSourceInLinuxWords) {
  EXPECT_EQ(sourceDescription(CaptureSourceKind::externalAnalyzer),
            "Bus-level traffic seen by analyzer hardware between host and device.");
  for (const auto kind : {CaptureSourceKind::pollwickRequest, CaptureSourceKind::hidManager,
                          CaptureSourceKind::interfaceMonitor, CaptureSourceKind::captureFile}) {
    EXPECT_EQ(sourceDescription(kind), summary(kind));
    EXPECT_EQ(sourceDescription(kind).find("macOS"), std::string_view::npos) << sourceDescription(kind);
  }
  EXPECT_EQ(eventsText(12), "12 events");
}

TEST(CaptureSourcesPane, LiveRowAndSourceRowsFollowTheRunningSources) {
  const auto idle = liveRow(0, 0, std::nullopt);
  EXPECT_EQ(idle.title, "Live Capture");
  EXPECT_EQ(idle.subtitle, "0 transfers \u00b7 0 sources");
  EXPECT_EQ(idle.symbol, "waveform.path.ecg");
  EXPECT_FALSE(idle.red);
  EXPECT_TRUE(idle.shown);
  const auto one = liveRow(12345, 1, UUID::random());
  EXPECT_EQ(one.subtitle, "12345 transfers \u00b7 1 source");
  EXPECT_EQ(one.symbol, "record.circle");
  EXPECT_TRUE(one.red);
  EXPECT_FALSE(one.shown);

  const auto rows = sourceRows(false, 0);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].title, "Native passive capture");
  EXPECT_EQ(rows[0].subtitle, "Not available on this computer");
  EXPECT_FALSE(rows[0].available);
  EXPECT_EQ(sourceRows(true, 0)[0].subtitle, "Needs root; not used");
  EXPECT_TRUE(rows[1].available);
  EXPECT_EQ(rows[2].subtitle, "Started per device in Capture Status");
  EXPECT_FALSE(rows[2].available);
  EXPECT_EQ(sourceRows(false, 1)[2].subtitle, "1 running");
  EXPECT_TRUE(sourceRows(false, 1)[2].available);
  EXPECT_EQ(rows[3].subtitle, "USBPcap \u00b7 usbmon \u00b7 macOS XHC");
}

TEST(CaptureSourcesPane, SavedRowsBySectionSymbolSyntheticNoteAndCheckMark) {
  const auto make = [](std::string name, CaptureDocument::Role role, std::vector<std::string> notes) {
    return std::make_shared<const CaptureDocument>(
        CaptureDocument::make(UUID::random(), std::move(name), role, Date::fromUnixSeconds(1'797'460'000),
                              generatorText(), {}, {},
                              {std::make_shared<const TransferEvent>(testing::transferAt(1)),
                               std::make_shared<const TransferEvent>(testing::transferAt(2))},
                              {}, 0,
                              std::move(notes)));
  };
  const std::vector<std::shared_ptr<const CaptureDocument>> sessions{
      make("Imported", CaptureDocument::Role::imported, {"Made by a SYNTHETIC generator"}),
      make("Baseline", CaptureDocument::Role::baseline, {}),
      make("Action", CaptureDocument::Role::action, {"recorded on the bench"}),
      make("Live", CaptureDocument::Role::live, {}),
  };
  const auto sections = captureSections(sessions);
  EXPECT_EQ(sections.imported, std::vector<std::size_t>{0});
  EXPECT_EQ(sections.saved, (std::vector<std::size_t>{1, 2, 3}));

  const auto imported = savedRow(*sessions[0], "17 Dec 2026, 12:00", sessions[0]->id);
  EXPECT_EQ(imported.title, "Imported");
  EXPECT_EQ(imported.subtitle, "2 \u00b7 17 Dec 2026, 12:00 \u00b7 Synthetic");
  EXPECT_EQ(imported.symbol, "doc.badge.arrow.up");
  EXPECT_TRUE(imported.shown);
  const auto baseline = savedRow(*sessions[1], "d", sessions[0]->id);
  EXPECT_EQ(baseline.subtitle, "2 \u00b7 d");
  EXPECT_EQ(baseline.symbol, "externaldrive");
  EXPECT_FALSE(baseline.shown);
  EXPECT_EQ(savedRow(*sessions[2], "d", std::nullopt).subtitle, "2 \u00b7 d");
  // A trashed capture the inspector still names: no row carries the mark.
  const UUID trashed = UUID::random();
  for (const auto& s : sessions) EXPECT_FALSE(savedRow(*s, "d", trashed).shown);
}

TEST(CaptureSourcesPane, HubsAreLeftOutAndADeviceOfUnknownClassStays) {
  USBDevice hub = listedDevice(1, "Hub", 1);
  hub.deviceClass = Observed<std::uint8_t>(9);
  USBDevice unknown = listedDevice(2, "Unknown", 2);
  USBDevice unsupported = listedDevice(3, "Unsupported", 3);
  unsupported.deviceClass = Observed<std::uint8_t>::notSupported();
  USBDevice vendor = listedDevice(4, "Vendor", 4);
  vendor.deviceClass = Observed<std::uint8_t>(0xFF);
  EXPECT_EQ(listedDevices({hub, unknown, unsupported, vendor}), (std::vector<std::size_t>{1, 2, 3}));
}

TEST(CaptureSourcesPane, AnalysisProjectRowsNameTheSessionItsDeviceAndItsCaptures) {
  DiscoverySession known;
  known.id = UUID::random();
  known.name = "LED & <b>Buzzer</b>";
  known.vendorID = 0x1209;
  known.productID = 0x00A1;
  known.captures.resize(3);
  DiscoverySession unknown;
  unknown.name = "No device";
  const struct {
    const DiscoverySession* session;
    std::string title, detail;
  } cases[] = {
      {&known, "LED & <b>Buzzer</b>", "1209:00A1 \u00b7 3"},
      {&unknown, "No device", "\u2014 \u00b7 0"},
  };
  for (const auto& c : cases) {
    const ProjectRow row = projectRow(*c.session);
    EXPECT_EQ(row.id, c.session->id);
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.detail, c.detail);
  }
}

}  // namespace pollwick::capture_views_test
