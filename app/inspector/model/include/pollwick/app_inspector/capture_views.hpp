#pragma once

// The capture views' rules and texts, Qt-free: the condition badge, the
// sources menu (start and stop the live capture sources of every device),
// the no-capture banner, the capture status pane (device list, pipeline
// counters, the shown device, the payload consent) and its device detail
// (fact rows, the ladder's and the checks' tones, what each kind of source
// can see), and the rows of the protocol inspector's capture sources pane.
//
// Everything here is worked out again from the models each time a view
// draws; nothing keeps a copy of a diagnosis or a counter.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_shell/condition_badge.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::capture_views {

// The condition badge (`badge`, `Tint`): app_shell's condition_badge.hpp.

// ---- Sources menu ----
inline constexpr std::string_view sourcesTitle = "Sources";
inline constexpr std::string_view sourcesIdleSymbol = "dot.radiowaves.left.and.right";
inline constexpr std::string_view sourcesRunningSymbol = "record.circle";
inline constexpr std::string_view sourcesToolTip = "Capture sources. Detecting a device doesn't capture its traffic.";
inline constexpr std::string_view noDevicesItem = "No USB devices connected";
inline constexpr std::string_view stopAllTitle = "Stop All Sources";
inline constexpr std::string_view captureStatusItem = "Capture Status\u2026";
inline constexpr std::string_view claimMessage =
    "Pollwick opens the interface exclusively and reads its bulk and interrupt IN pipes. Nothing is written. While "
    "it's claimed, other apps (including the vendor's software) can't use the interface. Release it when you're done.";
inline constexpr std::string_view claimAndReadTitle = "Claim and Read";
inline constexpr std::string_view cancelTitle = "Cancel";

// What the menu reads of the Lab: the devices with a running HID listener,
// the claimed interfaces of each device, the number of running sources.
struct RunningSources {
  std::set<std::uint64_t> listening;
  std::map<std::uint64_t, std::set<std::uint8_t>> claimed;
  std::int64_t active = 0;

  static RunningSources of(const Lab& lab);
};

struct SourcesMenuItem {
  enum class Action { startHID, stopHID, claim, release };
  Action action = Action::startHID;
  std::string title;
  bool enabled = true;
  std::uint8_t interfaceNumber = 0;  // claim and release: 0 when the number is unknown
  std::size_t interfaceIndex = 0;    // claim: the entry of `USBDevice::interfaces`
};

struct SourcesMenuSection {
  std::size_t device = 0;  // index in the device list
  std::string title;       // the device's capture label, as it stands
  std::vector<SourcesMenuItem> items;
};

struct SourcesMenuModel {
  std::string label;  // "Sources" or "Sources (3)"
  std::string_view symbol;
  bool noDevices = false;  // the "No USB devices connected" entry
  std::vector<SourcesMenuSection> sections;
  bool stopAllEnabled = false;
};

SourcesMenuModel sourcesMenu(const std::vector<USBDevice>& devices, const RunningSources& running);
// The interface number the menu uses: the known number, else 0.
std::uint8_t menuInterfaceNumber(const USBInterfaceInfo& interface);
// "Claim interface 2 of <name>?"
std::string claimTitle(std::int64_t interfaceNumber, std::string_view deviceName);

// ---- No-capture banner ----
inline constexpr std::string_view bannerSymbol = "waveform.path.ecg";
inline constexpr std::string_view captureStatusButton = "Capture Status";
inline constexpr std::size_t bannerDeviceRows = 4;

struct BannerTexts {
  std::string_view headline;
  std::optional<std::string_view> explanation;  // live only
  std::size_t deviceRows = 0;                   // the first devices of the list that get a row
  std::string moreDevices;                      // "and 2 more" below the rows when more are connected; else empty
};
BannerTexts banner(bool monitorIsLive, std::size_t deviceCount, std::int64_t activeSources);

// ---- Capture status pane ----
inline constexpr std::string_view connectedDevicesSection = "Connected Devices";
inline constexpr std::string_view pipelineSection = "Pipeline";
inline constexpr std::string_view noneText = "None";
inline constexpr std::string_view noDevicesTitle = "No USB Devices";
inline constexpr std::string_view noDevicesSymbol = "cable.connector.slash";
inline constexpr std::string_view noDevicesMessage =
    "Connect a device. Capture Status then shows what can be captured and why.";
inline constexpr std::string_view consentTitle = "Record payload bytes?";
inline constexpr std::string_view consentConfirmTitle = "Record Payloads Until Quit";
// The consent's message (it names this computer).
std::string_view consentMessage();

struct FactRow {
  std::string_view label;
  std::string value;
};
// "Events Received", "Dropped", "Ring Buffer" ("250000 / 250000"),
// "Sources Running"; plain integers.
std::vector<FactRow> pipelineRows(const CaptureStore& live, std::int64_t activeSources);

// The device the detail shows: the selected one when it is listed, else the
// suggestion (which selects no row), else none.
struct ShownDevice {
  std::optional<USBDevice> device;
  std::optional<std::size_t> selectedRow;  // the highlighted row, only for a listed selection
};
ShownDevice shownDevice(const std::vector<USBDevice>& devices, std::optional<std::uint64_t> selected,
                        const std::optional<USBDevice>& suggested);

// ---- Device detail ----
inline constexpr std::string_view lastEventTimeLabel = "Last Event Time";
inline constexpr std::string_view payloadCaptureLabel = "Payload Capture";
inline constexpr std::string_view biometricLabel = "Biometric Device";
inline constexpr std::string_view biometricToggle = "Treat as biometric device (payloads withheld)";
inline constexpr std::string_view allowTitle = "Allow\u2026";
inline constexpr std::string_view turnOffTitle = "Turn Off";
inline constexpr std::string_view requestAccessTitle = "Request Access\u2026";
inline constexpr std::string_view actionSymbol = "arrow.turn.down.right";
// The row of the access to the device's hidraw nodes.
std::string_view listenAccessLabel();
// "granted", "denied", "unknown".
std::string_view listenAccessText(HIDListenAccess access);
// The guidance shown when a re-check finds no access: the udev rule that
// grants it for this device.
std::string listenAccessGuidance(const USBDevice& device);

// "—", or "2.500 s (10.0 s ago)" with `now` on the capture clock.
std::string lastEventTimeText(std::optional<double> lastEventTime, double now);

enum class PayloadButton { none, allow, turnOff };
PayloadButton payloadButton(bool withheld, bool optedIn);

// "12 events".
std::string eventsText(std::int64_t events);
// What a kind of source can see at all.
std::string_view sourceDescription(CaptureSourceKind kind);

struct StateStyle {
  std::string_view symbol;
  Tint tint;
};
StateStyle checkStyle(CaptureCheck::State state);
StateStyle toneStyle(CaptureStage::Tone tone);
// "Detection", "Capture Backend", ...
std::string_view stageKindTitle(CaptureStage::Kind kind);

// ---- Capture sources pane ----
inline constexpr std::string_view liveSection = "Live";
inline constexpr std::string_view sourcesSection = "Capture Sources";
inline constexpr std::string_view importedSection = "Imported Files";
inline constexpr std::string_view savedSection = "Saved Sessions";
inline constexpr std::string_view projectsSection = "Analysis Projects";
inline constexpr std::string_view checkmarkSymbol = "checkmark";
inline constexpr std::string_view addToDiscoveryTitle = "Add to Current Command Discovery Session";
inline constexpr std::string_view moveToTrashTitle = "Move to Trash";

// A selectable capture row (the live capture, a saved or imported one).
struct CaptureRow {
  std::optional<UUID> id;  // none for the live capture
  std::string title;
  std::string subtitle;
  std::string_view symbol;
  bool red = false;    // the symbol in red
  bool shown = false;  // the capture the inspector shows: check mark, semibold
};
CaptureRow liveRow(std::int64_t liveCount, std::int64_t activeSources, const std::optional<UUID>& shownCapture);
// `dateText` is the capture's creation date as the locale writes it.
CaptureRow savedRow(const CaptureDocument& capture, std::string_view dateText, const std::optional<UUID>& shownCapture);
// A note that says the capture is synthetic (case-insensitive, as the
// locale reads letters).
bool isSynthetic(const CaptureDocument& capture);

// The listed devices: all but hubs (a device whose class is unknown stays).
std::vector<std::size_t> listedDevices(const std::vector<USBDevice>& devices);

struct SourceRow {
  std::string_view title;
  std::string subtitle;
  bool available = false;
};
std::vector<SourceRow> sourceRows(bool nativeInterfacesFound, std::int64_t activeSources);
inline constexpr std::string_view availableText = "Available";
inline constexpr std::string_view unavailableText = "Unavailable";

// Which saved captures go in which section, in list order.
struct CaptureSections {
  std::vector<std::size_t> imported;
  std::vector<std::size_t> saved;
};
CaptureSections captureSections(const std::vector<std::shared_ptr<const CaptureDocument>>& sessions);

// A row of "Analysis Projects": a command discovery session.
inline constexpr std::string_view projectSymbol = "magnifyingglass.circle";
struct ProjectRow {
  UUID id;
  std::string title;   // the session's name
  std::string detail;  // "<VID:PID or —> · <captures>"
};
ProjectRow projectRow(const DiscoverySession& session);

}  // namespace pollwick::capture_views
