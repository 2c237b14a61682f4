#include "pollwick/usb_access/capture_diagnosis.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace capture_diagnosis_rules {
namespace {

using State = CaptureCheck::State;
using Condition = CaptureCondition;
using Text = PlatformTexts::Key;
using CaptureDiagnostics::UdevTarget;


std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
  return fmt::format("{}", fmt::join(texts, separator));
}

CaptureCheck makeCheck(std::string_view id, std::string_view title, State state, std::string detail) {
  return CaptureCheck{std::string(id), std::string(title), state, std::move(detail)};
}

std::string shown(Text key) { return std::string(PlatformTexts::text(key)); }

// What a running HID listener that opened no HID node of its device says,
// in its source's check and in the capture stage.
std::string listeningToNothingText() {
  return fmt::format("Listening to no HID interface. {}", PlatformTexts::text(Text::hidNoDevicePublished));
}

// The HID listener runs but opened no HID node of the device.
bool listensToNothing(const CaptureRuntimeState& state) {
  return state.hid && state.hid->running && state.hid->matched < 1;
}

// Codes of a refused permission: the device node or a hidraw node could not
// be opened for lack of access.
bool isPermissionCode(std::int32_t code) { return code == IOReturn::notPrivileged || code == IOReturn::notPermitted; }

CaptureCheck connectionCheck(const USBDevice& device, const CaptureRuntimeState& state) {
  if (state.connected) {
    return makeCheck("connected", "Device Connected", State::ok,
                     PlatformTexts::fill(Text::captureConnectedRegistered, device.registryClass));
  }
  return makeCheck("connected", "Device Connected", State::failed, shown(Text::captureDeviceNotRegistered));
}

// ---------------------------------------------------------------------------
// The Linux rules.
//
// On Linux nothing asks the user for a per-program permission: what decides
// is whether Pollwick may open the device's own nodes, its hidraw nodes for
// the HID listener and its USB device node (/dev/bus/usb/BBB/DDD) for its
// own requests and interface claims. Access to a hidraw node matters to
// every HID device, not only to keyboards, and access to a refused node is
// always given the same way, by a udev rule. So where the diagnosis speaks of
// permissions it follows these rules, all applied here and nowhere else:
//
// L1. The HID permission check applies to every HID device: it follows the
//     access to the device's hidraw nodes (granted: ok, denied: failed with
//     the udev rule, unknown: warning). No HID device is exempt from it.
// L2. A HID listener that is not started is `permissionRequired` for any
//     HID device whose hidraw access is denied, else `available`.
// L3. A listener start error with a permission code (not privileged, not
//     permitted) is `permissionRequired` with the udev advice, on every HID
//     device, input device or not.
// L4. The USB device node: the interface sources (of a device whose
//     interfaces may be claimed) and the requests source carry a permission
//     check of the device node; with access denied, an unclaimed, claimable
//     interface and a requests source that has sent nothing are
//     `permissionRequired` with the udev advice, and so is a claim error
//     with a permission code.
// L5. The permission stage: `permissionRequired` (naming every missing
//     udev rule) when a live source is; otherwise `permissionGranted` when
//     every node the device's sources need opens (the hidraw nodes for its
//     HID source, the device node for an interface it may claim),
//     `permissionNotNeeded` with the access words when one of them is not
//     granted, and `permissionNotNeeded` with "Not needed for this device."
//     for a device with neither source.
namespace linux_rules {

// The permission check of one kind of node: granted ok, denied failed with
// the udev rule that grants it, unknown a warning.
template <class Access>
CaptureCheck nodePermissionCheck(Access access, const std::array<Text, 3>& texts, const std::string& rule) {
  if (access == Access::granted) return makeCheck("permission", "Capture Permissions", State::ok, shown(texts[0]));
  if (access == Access::denied) {
    return makeCheck("permission", "Capture Permissions", State::failed, PlatformTexts::fill(texts[1], rule));
  }
  return makeCheck("permission", "Capture Permissions", State::warning, shown(texts[2]));
}

// L1.
CaptureCheck hidPermissionCheck(const USBDevice& device, HIDListenAccess access) {
  return nodePermissionCheck(access,
                             {Text::captureHIDPermissionGranted, Text::captureHIDPermissionDenied,
                              Text::captureHIDPermissionUndecided},
                             CaptureDiagnostics::udevRule(device, UdevTarget::hidraw));
}

// L2.
Condition listenerNotStarted(HIDListenAccess access) {
  return access == HIDListenAccess::denied ? Condition::permissionRequired : Condition::available;
}

// L3: the condition and action of a listener that failed to start with
// `code`; nothing for a code that isn't a refused permission.
std::optional<std::pair<Condition, std::string>> listenerStartRefused(const USBDevice& device, std::int32_t code) {
  if (!isPermissionCode(code)) return std::nullopt;
  return std::pair{Condition::permissionRequired,
                   PlatformTexts::fill(Text::captureHIDAllowAccess,
                                       CaptureDiagnostics::udevRule(device, UdevTarget::hidraw))};
}

// L4.
CaptureCheck deviceNodePermissionCheck(const USBDevice& device, DeviceNodeAccess access) {
  return nodePermissionCheck(access,
                             {Text::captureDeviceNodeGranted, Text::captureDeviceNodeDenied,
                              Text::captureDeviceNodeUnchecked},
                             CaptureDiagnostics::udevRule(device, UdevTarget::deviceNode));
}

std::string deviceNodeAllowAction(const USBDevice& device) {
  return PlatformTexts::fill(Text::captureDeviceNodeAllowAccess,
                             CaptureDiagnostics::udevRule(device, UdevTarget::deviceNode));
}

bool deviceNodeRefused(const CaptureRuntimeState& state) { return state.deviceNodeAccess == DeviceNodeAccess::denied; }

bool claimRefused(std::int32_t code) { return isPermissionCode(code); }

// L5: the permission stage, from the live sources (HID and interfaces).
CaptureStage permissionStage(const USBDevice& device, const CaptureRuntimeState& state,
                             const std::vector<const SourceDiagnosis*>& live) {
  using Status = CaptureStage::Status;
  bool hidBlocked = false;
  bool nodeBlocked = false;
  bool hasHID = false;
  bool hasInterface = false;
  for (const SourceDiagnosis* s : live) {
    const bool hid = s->source == CaptureSourceKind::hidManager;
    (hid ? hasHID : hasInterface) = true;
    if (s->condition == Condition::permissionRequired) (hid ? hidBlocked : nodeBlocked) = true;
  }
  if (hidBlocked || nodeBlocked) {
    std::vector<std::string> rules;
    if (hidBlocked) rules.push_back(CaptureDiagnostics::udevRule(device, UdevTarget::hidraw));
    if (nodeBlocked) rules.push_back(CaptureDiagnostics::udevRule(device, UdevTarget::deviceNode));
    const std::string lines =
        rules.size() == 1 ? "the line " + rules[0] : "the lines " + rules[0] + " and " + rules[1];
    return CaptureStage{CaptureStage::Kind::permission, Status::permissionRequired,
                        PlatformTexts::fill(Text::captureStagePermissionRequired, lines)};
  }
  std::vector<std::string> parts;
  bool allGranted = true;
  if (hasHID) {
    parts.push_back(PlatformTexts::fill(Text::captureStagePermissionState, rawValue(state.listenAccess)));
    allGranted = allGranted && state.listenAccess == HIDListenAccess::granted;
  }
  if (hasInterface && !device.claimRefusalReason()) {
    parts.push_back(PlatformTexts::fill(Text::captureStageDeviceNodeState, rawValue(state.deviceNodeAccess)));
    allGranted = allGranted && state.deviceNodeAccess == DeviceNodeAccess::granted;
  }
  if (parts.empty()) {
    return CaptureStage{CaptureStage::Kind::permission, Status::permissionNotNeeded, "Not needed for this device."};
  }
  return CaptureStage{CaptureStage::Kind::permission,
                      allGranted ? Status::permissionGranted : Status::permissionNotNeeded, joined(parts, " ")};
}

}  // namespace linux_rules

CaptureCheck payloadCheck(const CaptureRuntimeState& state, std::string_view withheldTail,
                          std::string_view recorded) {
  if (state.payloadWithheldReason) {
    return makeCheck("payload", "Payload Capture Availability", State::warning,
                     fmt::format("Withheld: {}.{}", *state.payloadWithheldReason, withheldTail));
  }
  return makeCheck("payload", "Payload Capture Availability", State::ok, std::string(recorded));
}

// The HID listener; only for a device with HID interfaces.
std::optional<SourceDiagnosis> hidSource(const USBDevice& device, const CaptureRuntimeState& state) {
  const std::set<std::int64_t> numbers = device.hidInterfaceNumbers();
  if (numbers.empty()) return std::nullopt;

  SourceDiagnosis source;
  source.id = "hid";
  source.source = CaptureSourceKind::hidManager;
  source.title = "HID input reports";
  auto& checks = source.checks;
  checks.push_back(connectionCheck(device, state));
  checks.push_back(makeCheck("backend", "Backend Available", State::ok, shown(Text::captureHIDBackend)));

  checks.push_back(linux_rules::hidPermissionCheck(device, state.listenAccess));

  std::set<std::string> driverNames;  // sorted by plain text comparison
  for (const auto& i : device.interfaces) {
    const std::int64_t number = i.number.hasValue() ? i.number.value() : 255;
    if (!numbers.contains(number)) continue;
    for (const auto& d : i.drivers) driverNames.insert(d.className);
  }
  if (!driverNames.empty()) {
    checks.push_back(makeCheck(
        "driver", "Driver Ownership", State::ok,
        fmt::format("Owned by {}. Listening is shared and doesn't take it away.", fmt::join(driverNames, ", "))));
  } else {
    checks.push_back(makeCheck("driver", "Driver Ownership", State::warning, shown(Text::captureHIDNoDriver)));
  }

  Condition condition = Condition::available;
  if (state.hid && state.hid->running && state.hid->matched < 1) {
    // A listener that opened no HID node captures nothing, whatever it
    // counts: the check says why instead of a running capture.
    checks.push_back(makeCheck("running", "Capture Running", State::failed, listeningToNothingText()));
    checks.push_back(makeCheck("events", "Events Received", State::notApplicable, "No HID interface is open."));
    source.actions.push_back(shown(Text::captureHIDNoDevicePublished));
    condition = Condition::detectedOnly;
  } else if (state.hid && state.hid->running) {
    const std::int64_t matched = state.hid->matched;
    const std::int64_t reports = state.hid->reports;
    checks.push_back(makeCheck("running", "Capture Running", State::ok,
                               "Listening to " + countedText(matched, "HID interface", "HID interfaces") + "."));
    if (reports < 1) {
      checks.push_back(makeCheck(
          "events", "Events Received", State::warning,
          "None yet. Many devices send input reports only when something changes (a button, a sensor)."));
      source.actions.emplace_back("Operate the device (press a button, trigger the sensor) and watch Events Received.");
      condition = Condition::runningNoTraffic;
    } else {
      checks.push_back(makeCheck("events", "Events Received", State::ok,
                                 countedText(reports, "input report", "input reports") + "."));
      condition = Condition::running;
    }
  } else if (state.hidStartError) {
    checks.push_back(makeCheck("running", "Capture Running", State::failed, state.hidStartError->description()));
    if (auto refused = linux_rules::listenerStartRefused(device, state.hidStartError->code)) {
      condition = refused->first;
      source.actions.push_back(std::move(refused->second));
    } else {
      condition = Condition::accessDenied;
      source.actions.emplace_back("Check Error Details, reconnect the device and try again.");
    }
  } else {
    checks.push_back(makeCheck("running", "Capture Running", State::notApplicable, "Not started."));
    condition = linux_rules::listenerNotStarted(state.listenAccess);
    source.actions.emplace_back("Start the HID listener to record input reports.");
  }

  checks.push_back(payloadCheck(state, " Lengths and timing are still recorded.", "Report bytes are recorded."));

  source.condition = state.connected ? condition : Condition::notConnected;
  source.events = state.hid ? state.hid->reports : 0;
  return source;
}

std::vector<std::string> ownerNames(const std::vector<USBDriverInfo>& drivers) {
  std::vector<std::string> names;
  for (const auto& d : driversExcludingUserClients(drivers)) names.push_back(d.className);
  return names;
}

// The monitor of one interface (number `number`).
SourceDiagnosis interfaceSource(const USBDevice& device, const CaptureRuntimeState& state,
                                const USBInterfaceInfo& interface, std::int64_t number,
                                const std::optional<std::string_view>& refusal) {
  static const CaptureRuntimeState::InterfaceState kNoEntry;
  const auto found = state.interfaces.find(number);
  const CaptureRuntimeState::InterfaceState& entry = found != state.interfaces.end() ? found->second : kNoEntry;
  const std::vector<std::string> kernelDrivers = ownerNames(interface.drivers);
  const std::vector<std::string> deviceDrivers = ownerNames(device.drivers);

  SourceDiagnosis source;
  source.id = fmt::format("if{}", number);
  source.source = CaptureSourceKind::interfaceMonitor;
  source.title = fmt::format("Interface {} pipes", number);
  auto& checks = source.checks;
  checks.push_back(connectionCheck(device, state));
  const std::string classText = interface.interfaceClass.hasValue()
                                    ? fmt::format("0x{:02X}", interface.interfaceClass.value())
                                    : std::string("?");
  checks.push_back(makeCheck("available", "Interface Available", State::ok,
                             fmt::format("Interface {}, class {}.", number, classText)));
  checks.push_back(makeCheck("backend", "Backend Available", State::ok, shown(Text::captureInterfaceBackend)));
  if (refusal) {
    checks.push_back(makeCheck("permission", "Capture Permissions", State::notApplicable, std::string(*refusal)));
  } else {
    checks.push_back(linux_rules::deviceNodePermissionCheck(device, state.deviceNodeAccess));
  }

  if (!kernelDrivers.empty()) {
    checks.push_back(makeCheck("driver", "Driver Ownership", State::failed,
                               fmt::format("Owned by {}. Claiming fails while a driver holds it, and Pollwick "
                                           "doesn't detach drivers.",
                                           joined(kernelDrivers, ", "))));
  } else if (refusal) {
    const std::string drivers = deviceDrivers.empty() ? std::string() : " (" + joined(deviceDrivers, ", ") + ")";
    checks.push_back(makeCheck("driver", "Driver Ownership", State::failed,
                               PlatformTexts::fill(Text::captureInterfaceManagedBy, drivers)));
  } else {
    checks.push_back(makeCheck("driver", "Driver Ownership", State::ok, shown(Text::captureInterfaceNoDriver)));
  }

  Condition condition = Condition::available;
  if (entry.claimed) {
    const std::int64_t pipes = entry.inPipes;
    const std::int64_t reads = entry.reads;
    checks.push_back(makeCheck("claimed", "Interface Claimed", State::ok,
                               "Claimed by Pollwick (exclusive). Other apps can't use it until you release it."));
    if (pipes < 1) {
      checks.push_back(
          makeCheck("running", "Capture Running", State::warning, "The interface has no bulk or interrupt IN pipe."));
    } else {
      checks.push_back(makeCheck("running", "Capture Running", State::ok,
                                 "Reading " + countedText(pipes, "IN pipe", "IN pipes") + "."));
    }
    if (reads < 1) {
      checks.push_back(makeCheck("events", "Events Received", State::warning,
                                 "No data yet. Vendor devices often send only in reply to a command."));
    } else {
      checks.push_back(makeCheck("events", "Events Received", State::ok, countedText(reads, "read", "reads") + " completed."));
    }
    if (!entry.readErrors.empty()) {
      const auto& errors = entry.readErrors;
      const std::vector<std::string> last(errors.end() - static_cast<std::ptrdiff_t>(std::min<std::size_t>(errors.size(), 3)),
                                          errors.end());
      checks.push_back(makeCheck("errors", "Error Details", State::warning, joined(last, "\n")));
    }
    condition = reads > 0 ? Condition::running : Condition::runningNoTraffic;
  } else if (entry.claimError) {
    checks.push_back(makeCheck("claimed", "Interface Claimed", State::failed, entry.claimError->description()));
    if (entry.claimError->code == IOReturn::exclusiveAccess) {
      condition = Condition::inUseByDriver;
      source.actions.emplace_back(
          "A driver or another app holds the interface. Use the HID listener if it's a HID interface, or capture "
          "elsewhere and import the file.");
    } else if (linux_rules::claimRefused(entry.claimError->code)) {
      condition = Condition::permissionRequired;
      source.actions.push_back(linux_rules::deviceNodeAllowAction(device));
    } else {
      condition = Condition::accessDenied;
      source.actions.emplace_back("Check Error Details. Reconnect the device and try again.");
    }
  } else {
    checks.push_back(makeCheck("claimed", "Interface Claimed", State::notApplicable, "Not claimed."));
    if (refusal) {
      condition = Condition::notApplicable;
      source.actions.emplace_back(*refusal);
    } else if (kernelDrivers.empty()) {
      if (linux_rules::deviceNodeRefused(state)) {
        condition = Condition::permissionRequired;
        source.actions.push_back(linux_rules::deviceNodeAllowAction(device));
      } else {
        condition = Condition::available;
        source.actions.emplace_back("Claim the interface to read its IN pipes (asks for confirmation).");
      }
    } else {
      condition = Condition::inUseByDriver;
    }
  }

  checks.push_back(payloadCheck(state, "", "Read data is recorded."));

  source.condition = state.connected ? condition : Condition::notConnected;
  source.events = entry.reads;
  return source;
}

// Pollwick's own requests; always present.
SourceDiagnosis requestsSource(const USBDevice& device, const CaptureRuntimeState& state) {
  SourceDiagnosis source;
  source.id = "requests";
  source.source = CaptureSourceKind::pollwickRequest;
  source.title = "Pollwick requests";
  source.checks.push_back(connectionCheck(device, state));
  source.checks.push_back(makeCheck("scope", "Scope", State::ok, shown(Text::sourcePollwickRequestSummary)));
  source.checks.push_back(linux_rules::deviceNodePermissionCheck(device, state.deviceNodeAccess));
  source.checks.push_back(makeCheck("events", "Events Received",
                                    state.requestEvents < 1 ? State::notApplicable : State::ok,
                                    fmt::format("{} sent by Pollwick.", countedText(state.requestEvents, "request", "requests"))));

  Condition condition = Condition::available;
  if (state.requestEvents > 0) {
    condition = Condition::running;
  } else if (linux_rules::deviceNodeRefused(state)) {
    condition = Condition::permissionRequired;
  }
  if (state.requestEvents == 0) {
    if (condition == Condition::permissionRequired) source.actions.push_back(linux_rules::deviceNodeAllowAction(device));
    source.actions.emplace_back("Read Descriptors from Device sends read-only GET_DESCRIPTOR requests that appear here.");
  }
  source.condition = state.connected ? condition : Condition::notConnected;
  source.events = state.requestEvents;
  return source;
}

// Passive capture of other programs' traffic; always present, whatever the
// connection.
SourceDiagnosis nativeSource(const CaptureRuntimeState& state) {
  SourceDiagnosis source;
  source.id = "os";
  source.source = CaptureSourceKind::externalAnalyzer;
  source.title = shown(Text::captureNativeTitle);
  source.condition = Condition::importOnly;
  source.checks.push_back(makeCheck("backend", "Backend Available", State::failed, shown(Text::captureNativeBackend)));
  source.checks.push_back(makeCheck("native", "Native Passive Capture", State::failed, state.native.detail));
  source.events = 0;
  source.actions = {
      "Record on Windows (USBPcap + Wireshark) or Linux (usbmon) while the vendor software runs, then import the "
      ".pcap / .pcapng file.",
      "Use a hardware USB protocol analyzer between host and device.",
  };
  return source;
}

constexpr std::string_view kNotConnectedSummary = "The device isn't connected.";
constexpr std::string_view kDetectedOnlySummary = "Detected only. Detecting a device doesn't capture its traffic.";
constexpr std::string_view kStoppedSummary = "Capture stopped. Start a source again in Sources.";

std::pair<Condition, std::string> overall(const std::vector<SourceDiagnosis>& sources,
                                          const CaptureRuntimeState& state) {
  std::optional<Condition> best;
  for (const auto& s : sources) {
    if (s.source == CaptureSourceKind::pollwickRequest || s.condition == Condition::notApplicable) continue;
    if (!best || s.condition > *best) best = s.condition;
  }
  if (!state.connected) return {Condition::notConnected, std::string(kNotConnectedSummary)};
  if (!best) return {Condition::detectedOnly, std::string(kDetectedOnlySummary)};
  switch (*best) {
    case Condition::importOnly:
    case Condition::externalHardwareRequired: return {Condition::importOnly, shown(Text::captureSummaryImportOnly)};
    case Condition::notConnected: return {Condition::notConnected, std::string(kNotConnectedSummary)};
    case Condition::available:
      if (state.stoppedSources < 1) {
        return {Condition::available, "Detected. No capture source runs yet; start one in Sources."};
      }
      return {Condition::stopped, std::string(kStoppedSummary)};
    case Condition::stopped: return {Condition::stopped, std::string(kStoppedSummary)};
    case Condition::running: return {Condition::running, "Transfers are being captured."};
    case Condition::runningNoTraffic:
      return {Condition::runningNoTraffic, "A capture source runs, but the device hasn't sent data yet."};
    case Condition::permissionRequired:
      return {Condition::permissionRequired, shown(Text::captureSummaryPermissionRequired)};
    case Condition::accessDenied: return {Condition::accessDenied, shown(Text::captureSummaryAccessDenied)};
    case Condition::inUseByDriver: return {Condition::inUseByDriver, shown(Text::captureSummaryInUseByDriver)};
    case Condition::detectedOnly:
    case Condition::notApplicable: break;  // never the best source
  }
  return {Condition::detectedOnly, std::string(kDetectedOnlySummary)};
}

bool isLive(const SourceDiagnosis& s) {
  return s.source == CaptureSourceKind::hidManager || s.source == CaptureSourceKind::interfaceMonitor;
}

CaptureStage stage(CaptureStage::Kind kind, CaptureStage::Status status, std::string detail) {
  return CaptureStage{kind, status, std::move(detail)};
}

}  // namespace
}  // namespace capture_diagnosis_rules

namespace CaptureDiagnostics {

std::string udevRule(const USBDevice& device, UdevTarget target) {
  const auto hex = [](const Observed<std::uint16_t>& id, std::string_view missing) {
    return id.hasValue() ? fmt::format("{:04x}", id.value()) : std::string(missing);
  };
  const std::string vendor = hex(device.vendorID, "xxxx");
  const std::string product = hex(device.productID, "yyyy");
  switch (target) {
    case UdevTarget::hidraw:
      return fmt::format(R"(KERNEL=="hidraw*", ATTRS{{idVendor}}=="{}", ATTRS{{idProduct}}=="{}", MODE="0660", )"
                         R"(TAG+="uaccess")",
                         vendor, product);
    case UdevTarget::deviceNode: break;
  }
  return fmt::format(R"(SUBSYSTEM=="usb", ATTR{{idVendor}}=="{}", ATTR{{idProduct}}=="{}", MODE="0660", )"
                     R"(TAG+="uaccess")",
                     vendor, product);
}

std::vector<CaptureStage> stages(const USBDevice& device, const CaptureRuntimeState& state,
                                 const std::vector<SourceDiagnosis>& sources) {
  using namespace capture_diagnosis_rules;
  using Kind = CaptureStage::Kind;
  using Status = CaptureStage::Status;

  std::vector<const SourceDiagnosis*> live;
  std::vector<const SourceDiagnosis*> usable;
  for (const auto& s : sources) {
    if (!isLive(s)) continue;
    live.push_back(&s);
    if (s.condition != Condition::notConnected && s.condition != Condition::inUseByDriver &&
        s.condition != Condition::notApplicable) {
      usable.push_back(&s);
    }
  }
  bool open = state.hid && state.hid->running && !listensToNothing(state);
  bool failing = state.hidStartError.has_value();
  for (const auto& [number, entry] : state.interfaces) {
    open = open || entry.claimed;
    failing = failing || entry.claimError.has_value() || !entry.readErrors.empty();
  }
  const auto liveWith = [&live](Condition c) {
    return std::any_of(live.begin(), live.end(), [c](const SourceDiagnosis* s) { return s->condition == c; });
  };

  std::vector<CaptureStage> out;
  out.reserve(6);

  if (state.connected) {
    out.push_back(stage(Kind::deviceDetected, Status::deviceDetected,
                        PlatformTexts::fill(Text::captureStageDeviceRegistered, device.registryClass)));
  } else {
    out.push_back(stage(Kind::deviceDetected, Status::notConnected, shown(Text::captureDeviceNotRegistered)));
  }

  if (!usable.empty()) {
    std::vector<std::string> titles;
    for (const SourceDiagnosis* s : usable) titles.push_back(s->title);
    out.push_back(stage(Kind::captureBackend, Status::backendAvailable,
                        PlatformTexts::fill(Text::captureStageBackendsAvailable, joined(titles, ", "))));
  } else if (const auto refusal = device.claimRefusalReason()) {
    out.push_back(stage(Kind::captureBackend, Status::backendUnavailable, std::string(*refusal)));
  } else if (live.empty()) {
    out.push_back(stage(Kind::captureBackend, Status::backendUnavailable, "No interface Pollwick can open."));
  } else {
    out.push_back(stage(Kind::captureBackend, Status::backendUnavailable, shown(Text::captureStageEveryInterfaceOwned)));
  }

  out.push_back(linux_rules::permissionStage(device, state, live));

  if (open) {
    out.push_back(stage(Kind::sourceConfigured, Status::sourceConfigured, "A source is open for this device."));
  } else if (listensToNothing(state)) {
    out.push_back(stage(Kind::sourceConfigured, Status::sourceNotConfigured,
                        "The HID listener runs, but no HID interface of this device is open."));
  } else {
    out.push_back(stage(Kind::sourceConfigured, Status::sourceNotConfigured,
                        "No source started. Sources are started only when you choose to."));
  }

  if (failing) {
    out.push_back(stage(Kind::capture, Status::captureError, "See the source's Error Details below."));
  } else if (open && liveWith(Condition::running)) {
    out.push_back(stage(Kind::capture, Status::captureRunning, "Transfers are arriving."));
  } else if (open) {
    out.push_back(stage(Kind::capture, Status::captureRunningNoTraffic, "Open, but the device hasn't sent data yet."));
  } else if (listensToNothing(state)) {
    out.push_back(stage(Kind::capture, Status::captureError, listeningToNothingText()));
  } else if (state.stoppedSources > 0) {
    out.push_back(stage(Kind::capture, Status::captureStopped, "—"));
  } else if (usable.empty()) {
    out.push_back(stage(Kind::capture, Status::importOnly,
                        "Capture this device on Windows (USBPcap) or Linux (usbmon) and import the file."));
  } else {
    out.push_back(stage(Kind::capture, Status::captureNotStarted, "—"));
  }

  out.push_back(stage(Kind::nativeCapture, Status::importOnly, state.native.detail));
  return out;
}

DeviceCaptureDiagnosis diagnose(const USBDevice& device, const CaptureRuntimeState& state) {
  using namespace capture_diagnosis_rules;

  std::vector<SourceDiagnosis> sources;
  if (auto hid = hidSource(device, state)) sources.push_back(std::move(*hid));
  const auto refusal = device.claimRefusalReason();
  for (const auto& interface : device.interfaces) {
    if (!interface.number.hasValue()) continue;
    if (interface.alternateSetting.hasValue() && interface.alternateSetting.value() != 0) continue;
    sources.push_back(interfaceSource(device, state, interface, interface.number.value(), refusal));
  }
  sources.push_back(requestsSource(device, state));
  sources.push_back(nativeSource(state));

  DeviceCaptureDiagnosis result;
  result.deviceKey = device.captureKey();
  std::tie(result.condition, result.summary) = overall(sources, state);
  result.payloadCapture =
      state.payloadWithheldReason ? fmt::format("Withheld ({})", *state.payloadWithheldReason) : "Recorded";
  result.lastEventTime = state.lastEventTime;
  result.stages = stages(device, state, sources);
  result.sources = std::move(sources);
  return result;
}

}  // namespace CaptureDiagnostics

}  // namespace pollwick
