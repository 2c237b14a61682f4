#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture_diagnosis_lookup.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {
namespace capture_diagnosis_rules_test {

using Condition = CaptureCondition;
using Status = CaptureStage::Status;
using State = CaptureCheck::State;
using Interfaces = std::vector<USBInterfaceInfo>;

// Devices as the Linux backend records them.

USBInterfaceInfo iface(std::uint8_t number, Observed<std::uint8_t> interfaceClass,
                       std::vector<std::string> drivers = {},
                       Observed<std::uint8_t> protocol = Observed<std::uint8_t>::unavailable()) {
  USBInterfaceInfo i;
  i.id = 2000 + number;
  i.number = number;
  i.alternateSetting = std::uint8_t{0};
  i.interfaceClass = interfaceClass;
  i.interfaceProtocol = protocol;
  for (auto& name : drivers) i.drivers.push_back(USBDriverInfo{std::move(name), std::nullopt});
  return i;
}

USBDevice device(std::uint16_t vendor, std::uint16_t product, std::string name, Interfaces interfaces) {
  USBDevice d;
  d.id = 4294972000;
  d.registryClass = "usb_device";
  d.vendorID = vendor;
  d.productID = product;
  d.product = std::move(name);
  d.locationID = std::uint32_t{0x01200000};
  d.interfaces = std::move(interfaces);
  d.drivers = {{"usb", std::nullopt}};
  return d;
}

// One vendor-specific interface, no kernel driver.
USBDevice widget() { return device(0x1209, 0x0001, "Widget", {iface(0, std::uint8_t{0xFF})}); }

// A boot keyboard with a second, non-boot HID interface.
USBDevice keyboard() {
  return device(0x046D, 0xC31C, "Keyboard",
                {iface(0, std::uint8_t{0x03}, {"usbhid"}, std::uint8_t{1}),
                 iface(1, std::uint8_t{0x03}, {"usbhid"}, std::uint8_t{0})});
}

// A HID sensor with a vendor-specific bulk interface beside it.
USBDevice sensor() {
  return device(0x16C0, 0x0486, "Sensor",
                {iface(0, std::uint8_t{0x03}, {"usbhid"}, std::uint8_t{0}), iface(1, std::uint8_t{0xFF})});
}

// A device with no HID interface and no interface of a known number.
USBDevice opaque() {
  USBDevice d = device(0x1209, 0x0002, "Opaque", {iface(0, std::uint8_t{0xFF})});
  d.interfaces[0].number = Observed<std::uint8_t>::unavailable();
  return d;
}

const NativeCaptureProbe::Result& noCaptureDevice() {
  static const auto result = NativeCaptureProbe::evaluate({});
  return result;
}

// Connected, nothing started, every access granted.
CaptureRuntimeState idle() {
  CaptureRuntimeState s;
  s.connected = true;
  s.listenAccess = HIDListenAccess::granted;
  s.deviceNodeAccess = DeviceNodeAccess::granted;
  s.now = 100;
  s.native = noCaptureDevice();
  return s;
}

template <class F>
CaptureRuntimeState idleWith(F&& change) {
  CaptureRuntimeState s = idle();
  std::forward<F>(change)(s);
  return s;
}

// The whole diagnosis as text, one line per fact.
std::string render(const DeviceCaptureDiagnosis& d) {
  std::string out = fmt::format("{} | {}\nkey {} | payload {} | last {}\n", rawValue(d.condition), d.summary,
                                d.deviceKey, d.payloadCapture,
                                d.lastEventTime ? fmt::format("{}", *d.lastEventTime) : std::string("none"));
  for (const auto& s : d.sources) {
    out += fmt::format("[{}] {} \"{}\" {} events={}\n", s.id, rawValue(s.source), s.title, rawValue(s.condition),
                       s.events);
    for (const auto& c : s.checks) {
      out += fmt::format("  {} \"{}\" {}: {}\n", c.id, c.title, rawValue(c.state), c.detail);
    }
    for (const auto& a : s.actions) out += fmt::format("  -> {}\n", a);
  }
  for (const auto& s : d.stages) {
    out += fmt::format("{} {} ({}): {}\n", rawValue(s.kind), rawValue(s.status), rawValue(tone(s.status)), s.detail);
  }
  return out;
}

using testing::findCheck;
using testing::findSource;

std::string sourceConditions(const DeviceCaptureDiagnosis& d) {
  std::string out;
  for (const auto& s : d.sources) out += fmt::format("{}{}={}", out.empty() ? "" : " ", s.id, rawValue(s.condition));
  return out;
}

std::string stageStatuses(const DeviceCaptureDiagnosis& d) {
  std::string out;
  for (const auto& s : d.stages) out += fmt::format("{}{}", out.empty() ? "" : " ", rawValue(s.status));
  return out;
}

// Whole diagnoses.

TEST(CaptureDiagnosisRules, IdleVendorDevice) {
  EXPECT_EQ(render(CaptureDiagnostics::diagnose(widget(), idle())), R"(available | Detected. No capture source runs yet; start one in Sources.
key 1209:0001@01200000 | payload Recorded | last none
[if0] interfaceMonitor "Interface 0 pipes" available events=0
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  available "Interface Available" ok: Interface 0, class 0xFF.
  backend "Backend Available" ok: libusb on the USB device node (usbfs, public kernel interface).
  permission "Capture Permissions" ok: Pollwick may open the USB device node for writing.
  driver "Driver Ownership" ok: No kernel driver attached; Pollwick can claim it.
  claimed "Interface Claimed" notApplicable: Not claimed.
  payload "Payload Capture Availability" ok: Read data is recorded.
  -> Claim the interface to read its IN pipes (asks for confirmation).
[requests] pollwickRequest "Pollwick requests" available events=0
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  scope "Scope" ok: Only the transfers Pollwick sends. Traffic from kernel drivers and other apps isn't visible.
  permission "Capture Permissions" ok: Pollwick may open the USB device node for writing.
  events "Events Received" notApplicable: 0 requests sent by Pollwick.
  -> Read Descriptors from Device sends read-only GET_DESCRIPTOR requests that appear here.
[os] externalAnalyzer "Traffic of kernel drivers and other apps" importOnly events=0
  backend "Backend Available" failed: Only usbmon shows other clients' USB transfers, and reading it normally needs root; Pollwick never reads it.
  native "Native Passive Capture" failed: No usbmon device on this computer (the usbmon module isn't loaded). Pollwick doesn't capture other programs' USB traffic; import a PCAP/PCAPNG recorded with usbmon or elsewhere.
  -> Record on Windows (USBPcap + Wireshark) or Linux (usbmon) while the vendor software runs, then import the .pcap / .pcapng file.
  -> Use a hardware USB protocol analyzer between host and device.
deviceDetected deviceDetected (ok): Registered in sysfs as usb_device. Detection alone doesn't capture traffic.
captureBackend backendAvailable (ok): Interface 0 pipes (public kernel interfaces).
permission permissionGranted (ok): Device node access: granted.
sourceConfigured sourceNotConfigured (neutral): No source started. Sources are started only when you choose to.
capture captureNotStarted (neutral): —
nativeCapture importOnly (attention): No usbmon device on this computer (the usbmon module isn't loaded). Pollwick doesn't capture other programs' USB traffic; import a PCAP/PCAPNG recorded with usbmon or elsewhere.
)");
}

TEST(CaptureDiagnosisRules, KeyboardWithoutAccessToItsNodes) {
  const auto state = idleWith([](CaptureRuntimeState& s) {
    s.listenAccess = HIDListenAccess::denied;
    s.deviceNodeAccess = DeviceNodeAccess::denied;
    s.payloadWithheldReason = "input device";
    s.lastEventTime = 12.5;
  });
  EXPECT_EQ(render(CaptureDiagnostics::diagnose(keyboard(), state)), R"(permissionRequired | Capturing needs access to the device that Linux hasn't granted; a udev rule grants it.
key 046D:C31C@01200000 | payload Withheld (input device) | last 12.5
[hid] hidManager "HID input reports" permissionRequired events=0
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  backend "Backend Available" ok: hidraw (public kernel interface, non-exclusive).
  permission "Capture Permissions" failed: Pollwick may not open the device's hidraw nodes. Allow it with a udev rule: add the line KERNEL=="hidraw*", ATTRS{idVendor}=="046d", ATTRS{idProduct}=="c31c", MODE="0660", TAG+="uaccess" to /etc/udev/rules.d/70-pollwick.rules, then reconnect the device.
  driver "Driver Ownership" ok: Owned by usbhid. Listening is shared and doesn't take it away.
  running "Capture Running" notApplicable: Not started.
  payload "Payload Capture Availability" warning: Withheld: input device. Lengths and timing are still recorded.
  -> Start the HID listener to record input reports.
[if0] interfaceMonitor "Interface 0 pipes" notApplicable events=0
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  available "Interface Available" ok: Interface 0, class 0x03.
  backend "Backend Available" ok: libusb on the USB device node (usbfs, public kernel interface).
  permission "Capture Permissions" notApplicable: Pollwick doesn't claim interfaces of system input devices.
  driver "Driver Ownership" failed: Owned by usbhid. Claiming fails while a driver holds it, and Pollwick doesn't detach drivers.
  claimed "Interface Claimed" notApplicable: Not claimed.
  payload "Payload Capture Availability" warning: Withheld: input device.
  -> Pollwick doesn't claim interfaces of system input devices.
[if1] interfaceMonitor "Interface 1 pipes" notApplicable events=0
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  available "Interface Available" ok: Interface 1, class 0x03.
  backend "Backend Available" ok: libusb on the USB device node (usbfs, public kernel interface).
  permission "Capture Permissions" notApplicable: Pollwick doesn't claim interfaces of system input devices.
  driver "Driver Ownership" failed: Owned by usbhid. Claiming fails while a driver holds it, and Pollwick doesn't detach drivers.
  claimed "Interface Claimed" notApplicable: Not claimed.
  payload "Payload Capture Availability" warning: Withheld: input device.
  -> Pollwick doesn't claim interfaces of system input devices.
[requests] pollwickRequest "Pollwick requests" permissionRequired events=0
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  scope "Scope" ok: Only the transfers Pollwick sends. Traffic from kernel drivers and other apps isn't visible.
  permission "Capture Permissions" failed: Pollwick may not open the USB device node for writing. Allow it with a udev rule: add the line SUBSYSTEM=="usb", ATTR{idVendor}=="046d", ATTR{idProduct}=="c31c", MODE="0660", TAG+="uaccess" to /etc/udev/rules.d/70-pollwick.rules, then reconnect the device.
  events "Events Received" notApplicable: 0 requests sent by Pollwick.
  -> Allow access to the USB device node with a udev rule (the line SUBSYSTEM=="usb", ATTR{idVendor}=="046d", ATTR{idProduct}=="c31c", MODE="0660", TAG+="uaccess" in /etc/udev/rules.d/70-pollwick.rules), then reconnect the device.
  -> Read Descriptors from Device sends read-only GET_DESCRIPTOR requests that appear here.
[os] externalAnalyzer "Traffic of kernel drivers and other apps" importOnly events=0
  backend "Backend Available" failed: Only usbmon shows other clients' USB transfers, and reading it normally needs root; Pollwick never reads it.
  native "Native Passive Capture" failed: No usbmon device on this computer (the usbmon module isn't loaded). Pollwick doesn't capture other programs' USB traffic; import a PCAP/PCAPNG recorded with usbmon or elsewhere.
  -> Record on Windows (USBPcap + Wireshark) or Linux (usbmon) while the vendor software runs, then import the .pcap / .pcapng file.
  -> Use a hardware USB protocol analyzer between host and device.
deviceDetected deviceDetected (ok): Registered in sysfs as usb_device. Detection alone doesn't capture traffic.
captureBackend backendAvailable (ok): HID input reports (public kernel interfaces).
permission permissionRequired (attention): Allow Pollwick to open the device with a udev rule: add the line KERNEL=="hidraw*", ATTRS{idVendor}=="046d", ATTRS{idProduct}=="c31c", MODE="0660", TAG+="uaccess" to /etc/udev/rules.d/70-pollwick.rules, then reconnect the device.
sourceConfigured sourceNotConfigured (neutral): No source started. Sources are started only when you choose to.
capture captureNotStarted (neutral): —
nativeCapture importOnly (attention): No usbmon device on this computer (the usbmon module isn't loaded). Pollwick doesn't capture other programs' USB traffic; import a PCAP/PCAPNG recorded with usbmon or elsewhere.
)");
}

TEST(CaptureDiagnosisRules, SensorCapturingWithReadErrors) {
  const auto state = idleWith([](CaptureRuntimeState& s) {
    s.hid = CaptureRuntimeState::HIDState{true, 12, 1, std::string("ignored by the rules")};
    s.interfaces[1] = CaptureRuntimeState::InterfaceState{true, 5, 2, std::nullopt, {"e1", "e2", "e3", "e4"}};
    s.requestEvents = 1;
    s.native = NativeCaptureProbe::evaluate({{"usbmon0", "usbmon1"}, {}});
  });
  EXPECT_EQ(render(CaptureDiagnostics::diagnose(sensor(), state)), R"(running | Transfers are being captured.
key 16C0:0486@01200000 | payload Recorded | last none
[hid] hidManager "HID input reports" running events=12
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  backend "Backend Available" ok: hidraw (public kernel interface, non-exclusive).
  permission "Capture Permissions" ok: Pollwick may open the device's hidraw nodes.
  driver "Driver Ownership" ok: Owned by usbhid. Listening is shared and doesn't take it away.
  running "Capture Running" ok: Listening to 1 HID interface.
  events "Events Received" ok: 12 input reports.
  payload "Payload Capture Availability" ok: Report bytes are recorded.
[if0] interfaceMonitor "Interface 0 pipes" inUseByDriver events=0
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  available "Interface Available" ok: Interface 0, class 0x03.
  backend "Backend Available" ok: libusb on the USB device node (usbfs, public kernel interface).
  permission "Capture Permissions" ok: Pollwick may open the USB device node for writing.
  driver "Driver Ownership" failed: Owned by usbhid. Claiming fails while a driver holds it, and Pollwick doesn't detach drivers.
  claimed "Interface Claimed" notApplicable: Not claimed.
  payload "Payload Capture Availability" ok: Read data is recorded.
[if1] interfaceMonitor "Interface 1 pipes" running events=5
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  available "Interface Available" ok: Interface 1, class 0xFF.
  backend "Backend Available" ok: libusb on the USB device node (usbfs, public kernel interface).
  permission "Capture Permissions" ok: Pollwick may open the USB device node for writing.
  driver "Driver Ownership" ok: No kernel driver attached; Pollwick can claim it.
  claimed "Interface Claimed" ok: Claimed by Pollwick (exclusive). Other apps can't use it until you release it.
  running "Capture Running" ok: Reading 2 IN pipes.
  events "Events Received" ok: 5 reads completed.
  errors "Error Details" warning: e2
e3
e4
  payload "Payload Capture Availability" ok: Read data is recorded.
[requests] pollwickRequest "Pollwick requests" running events=1
  connected "Device Connected" ok: Registered by the kernel (usb_device).
  scope "Scope" ok: Only the transfers Pollwick sends. Traffic from kernel drivers and other apps isn't visible.
  permission "Capture Permissions" ok: Pollwick may open the USB device node for writing.
  events "Events Received" ok: 1 request sent by Pollwick.
[os] externalAnalyzer "Traffic of kernel drivers and other apps" importOnly events=0
  backend "Backend Available" failed: Only usbmon shows other clients' USB transfers, and reading it normally needs root; Pollwick never reads it.
  native "Native Passive Capture" failed: usbmon devices exist (usbmon0, usbmon1), but reading them normally needs root. Pollwick never opens them; record with Wireshark or tcpdump on usbmon and import the capture instead.
  -> Record on Windows (USBPcap + Wireshark) or Linux (usbmon) while the vendor software runs, then import the .pcap / .pcapng file.
  -> Use a hardware USB protocol analyzer between host and device.
deviceDetected deviceDetected (ok): Registered in sysfs as usb_device. Detection alone doesn't capture traffic.
captureBackend backendAvailable (ok): HID input reports, Interface 1 pipes (public kernel interfaces).
permission permissionGranted (ok): hidraw access: granted. Device node access: granted.
sourceConfigured sourceConfigured (ok): A source is open for this device.
capture captureError (problem): See the source's Error Details below.
nativeCapture importOnly (attention): usbmon devices exist (usbmon0, usbmon1), but reading them normally needs root. Pollwick never opens them; record with Wireshark or tcpdump on usbmon and import the capture instead.
)");
}

TEST(CaptureDiagnosisRules, DisconnectedVendorDevice) {
  const auto d = CaptureDiagnostics::diagnose(widget(), idleWith([](CaptureRuntimeState& s) { s.connected = false; }));
  EXPECT_EQ(d.condition, Condition::notConnected);
  EXPECT_EQ(d.summary, "The device isn't connected.");
  EXPECT_EQ(sourceConditions(d), "if0=notConnected requests=notConnected os=importOnly");
  const CaptureCheck* connected = findCheck(*findSource(d, "requests"), "connected");
  ASSERT_NE(connected, nullptr);
  EXPECT_EQ(connected->state, State::failed);
  EXPECT_EQ(connected->detail, "Not in sysfs.");
  EXPECT_EQ(d.stages[0].status, Status::notConnected);
  EXPECT_EQ(d.stages[0].detail, "Not in sysfs.");
  EXPECT_EQ(d.stages[1].status, Status::backendUnavailable);
  EXPECT_EQ(d.stages[1].detail, "Every interface is owned by a kernel driver.");
  // With a claim refusal, that reason explains the missing backend.
  const auto k = CaptureDiagnostics::diagnose(keyboard(), idleWith([](CaptureRuntimeState& s) { s.connected = false; }));
  EXPECT_EQ(k.stages[1].detail, "Pollwick doesn't claim interfaces of system input devices.");
}

// Overall outcomes.

struct Scenario {
  const char* name;
  std::function<USBDevice()> device;
  std::function<void(CaptureRuntimeState&)> change;
  Condition condition;
  const char* summary;
  const char* sources;
  const char* stages;
};

TEST(CaptureDiagnosisRules, ScenarioTable) {
  const auto none = [](CaptureRuntimeState&) {};
  const std::vector<Scenario> scenarios{
      {"opaque device, requests sent", opaque, [](CaptureRuntimeState& s) { s.requestEvents = 7; },
       Condition::importOnly,
       "Detected. Pollwick can't capture this device's traffic; import a capture made with usbmon or elsewhere.",
       "requests=running os=importOnly",
       "deviceDetected backendUnavailable permissionNotNeeded sourceNotConfigured importOnly importOnly"},
      {"opaque device, stopped before", opaque, [](CaptureRuntimeState& s) { s.stoppedSources = 2; },
       Condition::importOnly,
       "Detected. Pollwick can't capture this device's traffic; import a capture made with usbmon or elsewhere.",
       "requests=available os=importOnly",
       "deviceDetected backendUnavailable permissionNotNeeded sourceNotConfigured captureStopped importOnly"},
      {"vendor device stopped once", widget, [](CaptureRuntimeState& s) { s.stoppedSources = 1; }, Condition::stopped,
       "Capture stopped. Start a source again in Sources.", "if0=available requests=available os=importOnly",
       "deviceDetected backendAvailable permissionGranted sourceNotConfigured captureStopped importOnly"},
      {"vendor device claimed, no data yet", widget,
       [](CaptureRuntimeState& s) { s.interfaces[0] = {true, 0, 1, std::nullopt, {}}; }, Condition::runningNoTraffic,
       "A capture source runs, but the device hasn't sent data yet.",
       "if0=runningNoTraffic requests=available os=importOnly",
       "deviceDetected backendAvailable permissionGranted sourceConfigured captureRunningNoTraffic importOnly"},
      {"vendor device held by another program", widget,
       [](CaptureRuntimeState& s) {
         s.interfaces[0].claimError = USBAccessError{IOReturn::exclusiveAccess, "Claim interface 0"};
       },
       Condition::inUseByDriver, "Kernel drivers own every interface; only usbmon, which Pollwick doesn't read, sees their traffic.",
       "if0=inUseByDriver requests=available os=importOnly",
       "deviceDetected backendUnavailable permissionGranted sourceNotConfigured captureError importOnly"},
      {"vendor device refused for another reason", widget,
       [](CaptureRuntimeState& s) { s.interfaces[0].claimError = USBAccessError{IOReturn::error, "Claim interface 0"}; },
       Condition::accessDenied, "Linux refused access to the device.", "if0=accessDenied requests=available os=importOnly",
       "deviceDetected backendAvailable permissionGranted sourceNotConfigured captureError importOnly"},
      {"vendor device without write access to its node", widget,
       [](CaptureRuntimeState& s) { s.deviceNodeAccess = DeviceNodeAccess::denied; }, Condition::permissionRequired,
       "Capturing needs access to the device that Linux hasn't granted; a udev rule grants it.",
       "if0=permissionRequired requests=permissionRequired os=importOnly",
       "deviceDetected backendAvailable permissionRequired sourceNotConfigured captureNotStarted importOnly"},
      {"vendor device, claim refused for lack of access", widget,
       [](CaptureRuntimeState& s) {
         s.interfaces[0].claimError = USBAccessError{IOReturn::notPrivileged, "Claim interface 0"};
       },
       Condition::permissionRequired,
       "Capturing needs access to the device that Linux hasn't granted; a udev rule grants it.",
       "if0=permissionRequired requests=available os=importOnly",
       "deviceDetected backendAvailable permissionRequired sourceNotConfigured captureError importOnly"},
      {"keyboard, hidraw access unknown", keyboard,
       [](CaptureRuntimeState& s) { s.listenAccess = HIDListenAccess::unknown; }, Condition::available,
       "Detected. No capture source runs yet; start one in Sources.",
       "hid=available if0=notApplicable if1=notApplicable requests=available os=importOnly",
       "deviceDetected backendAvailable permissionNotNeeded sourceNotConfigured captureNotStarted importOnly"},
      {"keyboard listening, no reports", keyboard, [](CaptureRuntimeState& s) { s.hid = {{true, 0, 2, std::nullopt}}; },
       Condition::runningNoTraffic, "A capture source runs, but the device hasn't sent data yet.",
       "hid=runningNoTraffic if0=notApplicable if1=notApplicable requests=available os=importOnly",
       "deviceDetected backendAvailable permissionGranted sourceConfigured captureRunningNoTraffic importOnly"},
      {"keyboard whose listener matched nothing", keyboard,
       [](CaptureRuntimeState& s) { s.hid = {{true, 0, 0, std::nullopt}}; }, Condition::detectedOnly,
       "Detected only. Detecting a device doesn't capture its traffic.",
       "hid=detectedOnly if0=notApplicable if1=notApplicable requests=available os=importOnly",
       "deviceDetected backendAvailable permissionGranted sourceNotConfigured captureError importOnly"},
      {"sensor listener failed to start, then stopped", sensor,
       [](CaptureRuntimeState& s) {
         s.hidStartError = USBAccessError{IOReturn::noDevice, "Start HID listener"};
         s.stoppedSources = 1;
       },
       Condition::stopped, "Capture stopped. Start a source again in Sources.",
       "hid=accessDenied if0=inUseByDriver if1=available requests=available os=importOnly",
       "deviceDetected backendAvailable permissionGranted sourceNotConfigured captureError importOnly"},
      {"disconnected keyboard", keyboard, [](CaptureRuntimeState& s) { s.connected = false; },
       Condition::notConnected, "The device isn't connected.",
       "hid=notConnected if0=notConnected if1=notConnected requests=notConnected os=importOnly",
       "notConnected backendUnavailable permissionGranted sourceNotConfigured importOnly importOnly"},
      {"idle vendor device", widget, none, Condition::available,
       "Detected. No capture source runs yet; start one in Sources.",
       "if0=available requests=available os=importOnly",
       "deviceDetected backendAvailable permissionGranted sourceNotConfigured captureNotStarted importOnly"},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    const auto d = CaptureDiagnostics::diagnose(s.device(), idleWith(s.change));
    EXPECT_EQ(rawValue(d.condition), rawValue(s.condition));
    EXPECT_EQ(d.summary, s.summary);
    EXPECT_EQ(sourceConditions(d), s.sources);
    EXPECT_EQ(stageStatuses(d), s.stages);
    ASSERT_EQ(d.stages.size(), allCaptureStageKinds().size());
    for (std::size_t i = 0; i < d.stages.size(); ++i) EXPECT_EQ(d.stages[i].kind, allCaptureStageKinds()[i]);
    EXPECT_EQ(d, CaptureDiagnostics::diagnose(s.device(), idleWith(s.change)));  // same inputs, same answer
  }
}

// Single rules.

// A listener that opened no HID node captures nothing: neither its check
// nor the stages say a capture runs, and both say why.
TEST(CaptureDiagnosisRules, ListenerThatMatchedNothingIsNoRunningCaptureAndSaysWhy) {
  const auto d = CaptureDiagnostics::diagnose(
      sensor(), idleWith([](CaptureRuntimeState& s) { s.hid = {{true, 0, 0, std::nullopt}}; }));
  const SourceDiagnosis& hid = *findSource(d, "hid");
  EXPECT_EQ(hid.condition, Condition::detectedOnly);
  const std::string why = "Listening to no HID interface. The kernel created no hidraw node for this USB device.";
  EXPECT_EQ(findCheck(hid, "running")->state, State::failed);
  EXPECT_EQ(findCheck(hid, "running")->detail, why);
  EXPECT_EQ(findCheck(hid, "events")->state, State::notApplicable);
  EXPECT_EQ(hid.actions,
            (std::vector<std::string>{"The kernel created no hidraw node for it; try the interface monitor instead."}));
  const auto stage = [&](CaptureStage::Kind kind) {
    return *std::find_if(d.stages.begin(), d.stages.end(), [&](const CaptureStage& s) { return s.kind == kind; });
  };
  EXPECT_EQ(stage(CaptureStage::Kind::sourceConfigured).status, CaptureStage::Status::sourceNotConfigured);
  EXPECT_EQ(stage(CaptureStage::Kind::sourceConfigured).detail,
            "The HID listener runs, but no HID interface of this device is open.");
  EXPECT_EQ(stage(CaptureStage::Kind::capture).status, CaptureStage::Status::captureError);
  EXPECT_EQ(stage(CaptureStage::Kind::capture).detail, why);

  // A claimed interface beside it is a running capture of its own.
  const auto claimed = CaptureDiagnostics::diagnose(sensor(), idleWith([](CaptureRuntimeState& s) {
                                                      s.hid = {{true, 0, 0, std::nullopt}};
                                                      s.interfaces[1] = {true, 4, 1, std::nullopt, {}};
                                                    }));
  EXPECT_EQ(stageStatuses(claimed),
            "deviceDetected backendAvailable permissionGranted sourceConfigured captureRunning importOnly");
}

// Linux rule L3: a listener start error with a permission code is
// `permissionRequired` with the udev advice on every HID device, an input
// device or not (the design made it `accessDenied` on a non-input device,
// where no per-program permission applied). Any other code is
// `accessDenied`.
TEST(CaptureDiagnosisRules, LinuxRuleListenerStartPermissionErrorsNeedTheUdevRuleOnEveryHIDDevice) {
  struct Case {
    USBDevice device;
    std::int32_t code;
    Condition condition;
    std::string action;
  };
  const auto allow = [](const char* vendor, const char* product) {
    return fmt::format(
        R"(Allow access to the device's hidraw nodes with a udev rule (the line KERNEL=="hidraw*", ATTRS{{idVendor}}=="{}", ATTRS{{idProduct}}=="{}", MODE="0660", TAG+="uaccess" in /etc/udev/rules.d/70-pollwick.rules), reconnect the device, then start the listener again.)",
        vendor, product);
  };
  const std::string retry = "Check Error Details, reconnect the device and try again.";
  for (const Case& c : {Case{sensor(), IOReturn::notPermitted, Condition::permissionRequired, allow("16c0", "0486")},
                        Case{sensor(), IOReturn::notPrivileged, Condition::permissionRequired, allow("16c0", "0486")},
                        Case{keyboard(), IOReturn::notPermitted, Condition::permissionRequired, allow("046d", "c31c")},
                        Case{sensor(), IOReturn::busy, Condition::accessDenied, retry},
                        Case{keyboard(), IOReturn::busy, Condition::accessDenied, retry}}) {
    const USBAccessError error{c.code, "Start HID listener"};
    SCOPED_TRACE(c.device.displayName() + " " + error.hexCode());
    const auto d = CaptureDiagnostics::diagnose(c.device, idleWith([&error](CaptureRuntimeState& s) {
                                                  s.hid = {{false, 0, 0, std::nullopt}};
                                                  s.hidStartError = error;
                                                }));
    const SourceDiagnosis& hid = *findSource(d, "hid");
    EXPECT_EQ(hid.condition, c.condition);
    EXPECT_EQ(hid.actions, std::vector<std::string>{c.action});
    EXPECT_EQ(findCheck(hid, "running")->state, State::failed);
    EXPECT_EQ(findCheck(hid, "running")->detail, error.description());
    EXPECT_EQ(d.stages[4].status, Status::captureError);
  }
}

// Linux rules L1, L2 and L5: the HID permission check, the condition of a
// listener not started and the permission stage follow the access to the
// device's hidraw nodes on every HID device, a keyboard or not (the design
// exempted every device but keyboards, "Input Monitoring is only needed for
// keyboards.").
TEST(CaptureDiagnosisRules, LinuxRuleHIDPermissionCheckFollowsAccessToTheHidrawNodesOfEveryHIDDevice) {
  struct Case {
    USBDevice device;
    HIDListenAccess access;
    State state;
    Condition condition;
    Status stage;
  };
  for (const auto& c : {Case{keyboard(), HIDListenAccess::granted, State::ok, Condition::available,
                             Status::permissionGranted},
                        Case{keyboard(), HIDListenAccess::denied, State::failed, Condition::permissionRequired,
                             Status::permissionRequired},
                        Case{keyboard(), HIDListenAccess::unknown, State::warning, Condition::available,
                             Status::permissionNotNeeded},
                        Case{sensor(), HIDListenAccess::granted, State::ok, Condition::available,
                             Status::permissionGranted},
                        Case{sensor(), HIDListenAccess::denied, State::failed, Condition::permissionRequired,
                             Status::permissionRequired},
                        Case{sensor(), HIDListenAccess::unknown, State::warning, Condition::available,
                             Status::permissionNotNeeded}}) {
    SCOPED_TRACE(c.device.displayName() + " " + std::string(rawValue(c.access)));
    const auto d = CaptureDiagnostics::diagnose(c.device, idleWith([&c](CaptureRuntimeState& s) {
                                                  s.listenAccess = c.access;
                                                }));
    const SourceDiagnosis& hid = *findSource(d, "hid");
    EXPECT_EQ(findCheck(hid, "permission")->state, c.state);
    EXPECT_EQ(hid.condition, c.condition);
    EXPECT_EQ(d.stages[2].status, c.stage);
    if (c.stage != Status::permissionRequired) {
      // The sensor's vendor interface needs the device node too.
      const std::string node = c.device.product == keyboard().product ? "" : " Device node access: granted.";
      EXPECT_EQ(d.stages[2].detail, fmt::format("hidraw access: {}.{}", rawValue(c.access), node));
    }
  }
  const auto unknown = CaptureDiagnostics::diagnose(
      keyboard(), idleWith([](CaptureRuntimeState& s) { s.listenAccess = HIDListenAccess::unknown; }));
  EXPECT_EQ(findCheck(*findSource(unknown, "hid"), "permission")->detail,
            "No hidraw node of this device was found yet, so access can't be checked. It is checked again when you "
            "start the listener.");
}

// Linux rules L4 and L5: a refused device node makes the claimable interface
// and the requests source `permissionRequired`; the permission stage names
// every missing udev rule, gives the access words when one is unknown, and
// "Not needed for this device." for a device with neither source.
TEST(CaptureDiagnosisRules, LinuxRulePermissionStageNamesEveryRuleThatIsMissing) {
  const auto d = CaptureDiagnostics::diagnose(sensor(), idleWith([](CaptureRuntimeState& s) {
                                                s.listenAccess = HIDListenAccess::denied;
                                                s.deviceNodeAccess = DeviceNodeAccess::denied;
                                              }));
  EXPECT_EQ(sourceConditions(d), "hid=permissionRequired if0=inUseByDriver if1=permissionRequired "
                                 "requests=permissionRequired os=importOnly");
  EXPECT_EQ(d.stages[2].detail,
            R"(Allow Pollwick to open the device with a udev rule: add the lines KERNEL=="hidraw*", ATTRS{idVendor}=="16c0", ATTRS{idProduct}=="0486", MODE="0660", TAG+="uaccess" and SUBSYSTEM=="usb", ATTR{idVendor}=="16c0", ATTR{idProduct}=="0486", MODE="0660", TAG+="uaccess" to /etc/udev/rules.d/70-pollwick.rules, then reconnect the device.)");

  const auto unchecked = CaptureDiagnostics::diagnose(
      widget(), idleWith([](CaptureRuntimeState& s) { s.deviceNodeAccess = DeviceNodeAccess::unknown; }));
  EXPECT_EQ(findSource(unchecked, "if0")->condition, Condition::available);
  EXPECT_EQ(findCheck(*findSource(unchecked, "if0"), "permission")->state, State::warning);
  EXPECT_EQ(unchecked.stages[2].status, Status::permissionNotNeeded);
  EXPECT_EQ(unchecked.stages[2].detail, "Device node access: unknown.");

  const auto opaqueDevice = CaptureDiagnostics::diagnose(opaque(), idle());
  EXPECT_EQ(opaqueDevice.stages[2].detail, "Not needed for this device.");
  EXPECT_EQ(opaqueDevice.stages[1].detail, "No interface Pollwick can open.");
  EXPECT_EQ(opaqueDevice.stages[4].detail,
            "Capture this device on Windows (USBPcap) or Linux (usbmon) and import the file.");
}

// Linux rule L4: a claim error with a permission code is
// `permissionRequired` with the udev advice (the design made every claim
// error but exclusive access `accessDenied`).
TEST(CaptureDiagnosisRules, LinuxRuleClaimErrors) {
  struct Case {
    std::int32_t code;
    Condition condition;
    std::string action;
  };
  for (const Case& c :
       {Case{IOReturn::exclusiveAccess, Condition::inUseByDriver,
             "A driver or another app holds the interface. Use the HID listener if it's a HID interface, or capture "
             "elsewhere and import the file."},
        Case{IOReturn::notPrivileged, Condition::permissionRequired,
             R"(Allow access to the USB device node with a udev rule (the line SUBSYSTEM=="usb", ATTR{idVendor}=="1209", ATTR{idProduct}=="0001", MODE="0660", TAG+="uaccess" in /etc/udev/rules.d/70-pollwick.rules), then reconnect the device.)"},
        Case{IOReturn::noDevice, Condition::accessDenied, "Check Error Details. Reconnect the device and try again."}}) {
    const USBAccessError error{c.code, "Claim interface 0"};
    const auto d = CaptureDiagnostics::diagnose(
        widget(), idleWith([&error](CaptureRuntimeState& s) { s.interfaces[0].claimError = error; }));
    const SourceDiagnosis& source = *findSource(d, "if0");
    EXPECT_EQ(source.condition, c.condition) << error.hexCode();
    EXPECT_EQ(source.actions, std::vector<std::string>{c.action});
    EXPECT_EQ(findCheck(source, "claimed")->detail, error.description());
  }
}

TEST(CaptureDiagnosisRules, InterfaceSourcesFollowTheInterfaceList) {
  USBDevice d = widget();
  USBInterfaceInfo alternate = iface(0, std::uint8_t{0xFF});
  alternate.alternateSetting = std::uint8_t{1};
  USBInterfaceInfo noSetting = iface(2, Observed<std::uint8_t>::unavailable(), {"cdc_acm", "usbfs", "cdc_acm"});
  noSetting.alternateSetting = Observed<std::uint8_t>::unavailable();
  d.interfaces = {d.interfaces[0], alternate, noSetting};
  const auto diagnosis = CaptureDiagnostics::diagnose(d, idle());
  EXPECT_EQ(sourceConditions(diagnosis), "if0=available if2=inUseByDriver requests=available os=importOnly");
  const SourceDiagnosis& second = *findSource(diagnosis, "if2");
  EXPECT_EQ(second.title, "Interface 2 pipes");
  EXPECT_EQ(findCheck(second, "available")->detail, "Interface 2, class ?.");
  EXPECT_EQ(findCheck(second, "driver")->detail,
            "Owned by cdc_acm, cdc_acm. Claiming fails while a driver holds it, and Pollwick doesn't detach drivers.");
  EXPECT_TRUE(second.actions.empty());
}

TEST(CaptureDiagnosisRules, HIDDriverNamesAreSortedOnce) {
  USBDevice d = keyboard();
  d.interfaces[0].drivers = {{"usbhid", std::nullopt}, {"hid-generic", std::nullopt}};
  d.interfaces[1].drivers = {{"usbhid", std::nullopt}, {"Zed", std::nullopt}};
  const auto diagnosis = CaptureDiagnostics::diagnose(d, idle());
  EXPECT_EQ(findCheck(*findSource(diagnosis, "hid"), "driver")->detail,
            "Owned by Zed, hid-generic, usbhid. Listening is shared and doesn't take it away.");
  // Device drivers name the refusal's owner when the interface has none.
  d.interfaces[0].drivers.clear();
  d.drivers = {{"usb", std::nullopt}, {"usbfs", std::nullopt}};
  EXPECT_EQ(findCheck(*findSource(CaptureDiagnostics::diagnose(d, idle()), "if0"), "driver")->detail,
            "Managed by the kernel (usb).");
}

TEST(CaptureDiagnosisRules, CountsAreWrittenWithTheirPlural) {
  struct Case {
    std::int64_t count;
    const char* pipes;
    const char* interfaces;
  };
  for (const auto& c : {Case{0, "The interface has no bulk or interrupt IN pipe.",
                             "Listening to no HID interface. The kernel created no hidraw node for this USB device."},
                        Case{1, "Reading 1 IN pipe.", "Listening to 1 HID interface."},
                        Case{2, "Reading 2 IN pipes.", "Listening to 2 HID interfaces."}}) {
    const auto d = CaptureDiagnostics::diagnose(sensor(), idleWith([&c](CaptureRuntimeState& s) {
                                                  s.hid = {{true, 3, c.count, std::nullopt}};
                                                  s.interfaces[1] = {true, 3, c.count, std::nullopt, {}};
                                                }));
    EXPECT_EQ(findCheck(*findSource(d, "if1"), "running")->detail, c.pipes);
    EXPECT_EQ(findCheck(*findSource(d, "hid"), "running")->detail, c.interfaces);
  }
}

TEST(CaptureDiagnosisRules, UdevRulesNameTheDeviceByItsIDs) {
  EXPECT_EQ(CaptureDiagnostics::udevRule(keyboard(), CaptureDiagnostics::UdevTarget::hidraw),
            R"(KERNEL=="hidraw*", ATTRS{idVendor}=="046d", ATTRS{idProduct}=="c31c", MODE="0660", TAG+="uaccess")");
  EXPECT_EQ(CaptureDiagnostics::udevRule(keyboard(), CaptureDiagnostics::UdevTarget::deviceNode),
            R"(SUBSYSTEM=="usb", ATTR{idVendor}=="046d", ATTR{idProduct}=="c31c", MODE="0660", TAG+="uaccess")");
  USBDevice unknown = widget();
  unknown.vendorID = Observed<std::uint16_t>::unavailable();
  unknown.productID = Observed<std::uint16_t>::unavailable();
  // A missing ID must never widen the rule to every device.
  EXPECT_EQ(CaptureDiagnostics::udevRule(unknown, CaptureDiagnostics::UdevTarget::deviceNode),
            R"(SUBSYSTEM=="usb", ATTR{idVendor}=="xxxx", ATTR{idProduct}=="yyyy", MODE="0660", TAG+="uaccess")");
}

}  // namespace capture_diagnosis_rules_test
}  // namespace pollwick
