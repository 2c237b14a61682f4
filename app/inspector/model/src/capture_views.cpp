#include "pollwick/app_inspector/capture_views.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"
#include "pollwick/usb_devices/driver_names.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::capture_views {

namespace {
std::string number(std::int64_t n) { return std::to_string(n); }
}  // namespace

// ---- Sources menu ----

RunningSources RunningSources::of(const Lab& lab) {
  RunningSources out;
  for (const auto& [id, monitor] : lab.hid()) {
    if (monitor) out.listening.insert(id);
  }
  for (const auto& [id, monitors] : lab.interfaces()) {
    for (const auto& [number, monitor] : monitors) {
      if (monitor) out.claimed[id].insert(number);
    }
  }
  out.active = lab.activeSourceCount();
  return out;
}

std::uint8_t menuInterfaceNumber(const USBInterfaceInfo& interface) {
  return interface.number.hasValue() ? interface.number.value() : 0;
}

std::string claimTitle(std::int64_t interfaceNumber, std::string_view deviceName) {
  return "Claim interface " + number(interfaceNumber) + " of " + std::string(deviceName) + "?";
}

SourcesMenuModel sourcesMenu(const std::vector<USBDevice>& devices, const RunningSources& running) {
  SourcesMenuModel menu;
  if (running.active > 0) {
    menu.label = std::string(sourcesTitle) + " (" + number(running.active) + ")";
    menu.symbol = sourcesRunningSymbol;
  } else {
    menu.label = std::string(sourcesTitle);
    menu.symbol = sourcesIdleSymbol;
  }
  menu.noDevices = devices.empty();
  // A listener that opened no HID node is no source, but it can be stopped.
  menu.stopAllEnabled = running.active > 0 || !running.listening.empty();
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const USBDevice& device = devices[d];
    SourcesMenuSection section;
    section.device = d;
    section.title = device.captureLabel();
    if (!device.hidInterfaceNumbers().empty()) {
      SourcesMenuItem item;
      if (running.listening.contains(device.id)) {
        item.action = SourcesMenuItem::Action::stopHID;
        item.title = "Stop HID Listener";
      } else {
        item.action = SourcesMenuItem::Action::startHID;
        item.title = "Start HID Listener (non-exclusive)";
      }
      section.items.push_back(std::move(item));
    }
    const auto claimed = running.claimed.find(device.id);
    const bool refused = device.claimRefusalReason().has_value();
    for (std::size_t i = 0; i < device.interfaces.size(); ++i) {
      const USBInterfaceInfo& interface = device.interfaces[i];
      // Each interface once: its alternate setting 0 (or an unknown one).
      if (interface.alternateSetting.hasValue() && interface.alternateSetting.value() != 0) continue;
      SourcesMenuItem item;
      item.interfaceNumber = menuInterfaceNumber(interface);
      item.interfaceIndex = i;
      if (claimed != running.claimed.end() && claimed->second.contains(item.interfaceNumber)) {
        item.action = SourcesMenuItem::Action::release;
        item.title = "Release Interface " + number(item.interfaceNumber);
      } else {
        item.action = SourcesMenuItem::Action::claim;
        item.title = "Claim Interface " + number(item.interfaceNumber) + " and Read IN Pipes\u2026";
        // A claim never detaches a kernel driver.
        item.enabled = !refused && driversExcludingUserClients(interface.drivers).empty();
      }
      section.items.push_back(std::move(item));
    }
    menu.sections.push_back(std::move(section));
  }
  return menu;
}

// ---- Banner ----

BannerTexts banner(bool monitorIsLive, std::size_t deviceCount, std::int64_t activeSources) {
  BannerTexts out;
  if (!monitorIsLive) {
    out.headline = "This session has no transfers";
    return out;
  }
  out.headline = "No transfers captured";
  if (deviceCount == 0) {
    out.explanation = "No USB device is connected.";
    return out;
  }
  out.explanation = activeSources > 0
                        ? "Sources are running, but no transfer has arrived yet. Many devices send only when "
                          "something changes or in reply to a command."
                        : "Devices are detected, but no capture source is running. Detecting a device doesn't "
                          "capture its traffic: start a source in Sources, or import a capture recorded elsewhere.";
  out.deviceRows = std::min(deviceCount, bannerDeviceRows);
  if (deviceCount > out.deviceRows) out.moreDevices = fmt::format("and {} more", deviceCount - out.deviceRows);
  return out;
}

// ---- Capture status ----

std::string_view consentMessage() { return PlatformTexts::text(PlatformTexts::Key::captureConsentMessage); }

std::vector<FactRow> pipelineRows(const CaptureStore& live, std::int64_t activeSources) {
  return {
      {"Events Received", number(live.totalCount())},
      {"Dropped", number(live.droppedCount())},
      {"Ring Buffer", number(live.count()) + " / " + number(live.capacity())},
      {"Sources Running", number(activeSources)},
  };
}

ShownDevice shownDevice(const std::vector<USBDevice>& devices, std::optional<std::uint64_t> selected,
                        const std::optional<USBDevice>& suggested) {
  if (selected) {
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].id == *selected) return {devices[i], i};
    }
  }
  return {suggested, std::nullopt};
}

std::string_view listenAccessLabel() { return PlatformTexts::text(PlatformTexts::Key::setupListenAccessTitle); }

std::string_view listenAccessText(HIDListenAccess access) {
  switch (access) {
    case HIDListenAccess::granted: return "granted";
    case HIDListenAccess::denied: return "denied";
    case HIDListenAccess::unknown: break;
  }
  return "unknown";
}

std::string listenAccessGuidance(const USBDevice& device) {
  return PlatformTexts::fill(PlatformTexts::Key::captureHIDAllowAccess,
                             CaptureDiagnostics::udevRule(device, CaptureDiagnostics::UdevTarget::hidraw));
}

std::string lastEventTimeText(std::optional<double> lastEventTime, double now) {
  if (!lastEventTime) return "\u2014";
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.3f s (%.1f s ago)", *lastEventTime, now - *lastEventTime);
  return buffer;
}

PayloadButton payloadButton(bool withheld, bool optedIn) {
  if (withheld) return PayloadButton::allow;
  if (optedIn) return PayloadButton::turnOff;
  return PayloadButton::none;
}

std::string eventsText(std::int64_t events) { return number(events) + " events"; }

std::string_view sourceDescription(CaptureSourceKind kind) { return summary(kind); }

StateStyle checkStyle(CaptureCheck::State state) {
  switch (state) {
    case CaptureCheck::State::ok: return {"checkmark.circle.fill", Tint::green};
    case CaptureCheck::State::warning: return {"exclamationmark.triangle.fill", Tint::orange};
    case CaptureCheck::State::failed: return {"xmark.octagon.fill", Tint::red};
    case CaptureCheck::State::notApplicable: return {"minus.circle", Tint::secondary};
    case CaptureCheck::State::unknown: break;
  }
  return {"questionmark.circle", Tint::secondary};
}

StateStyle toneStyle(CaptureStage::Tone tone) {
  switch (tone) {
    case CaptureStage::Tone::ok: return {"checkmark.circle.fill", Tint::green};
    case CaptureStage::Tone::attention: return {"exclamationmark.circle.fill", Tint::orange};
    case CaptureStage::Tone::problem: return {"xmark.octagon.fill", Tint::red};
    case CaptureStage::Tone::neutral: break;
  }
  return {"circle.dashed", Tint::secondary};
}

std::string_view stageKindTitle(CaptureStage::Kind kind) {
  switch (kind) {
    case CaptureStage::Kind::deviceDetected: return "Detection";
    case CaptureStage::Kind::captureBackend: return "Capture Backend";
    case CaptureStage::Kind::permission: return "Permission";
    case CaptureStage::Kind::sourceConfigured: return "Source";
    case CaptureStage::Kind::capture: return "Capture";
    case CaptureStage::Kind::nativeCapture: break;
  }
  return "Native Passive Capture";
}

// ---- Capture sources pane ----

CaptureRow liveRow(std::int64_t liveCount, std::int64_t activeSources, const std::optional<UUID>& shownCapture) {
  CaptureRow row;
  row.title = "Live Capture";
  row.subtitle = countedText(liveCount, "transfer", "transfers") + " \u00b7 " + countedText(activeSources, "source", "sources");
  row.red = activeSources >= 1;
  row.symbol = row.red ? std::string_view("record.circle") : std::string_view("waveform.path.ecg");
  row.shown = !shownCapture.has_value();
  return row;
}

bool isSynthetic(const CaptureDocument& capture) {
  return provenanceFromComments(capture.notes, "") == SessionCaptureProvenance::synthetic;
}

CaptureRow savedRow(const CaptureDocument& capture, std::string_view dateText, const std::optional<UUID>& shownCapture) {
  CaptureRow row;
  row.id = capture.id;
  row.title = capture.name;
  row.subtitle = number(static_cast<std::int64_t>(capture.events.size())) + " \u00b7 " + std::string(dateText);
  if (isSynthetic(capture)) row.subtitle += " \u00b7 Synthetic";
  row.symbol = capture.role == CaptureDocument::Role::imported ? std::string_view("doc.badge.arrow.up")
                                                               : std::string_view("externaldrive");
  row.shown = shownCapture == capture.id;
  return row;
}

std::vector<std::size_t> listedDevices(const std::vector<USBDevice>& devices) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (!devices[i].isHub()) out.push_back(i);
  }
  return out;
}

std::vector<SourceRow> sourceRows(bool nativeInterfacesFound, std::int64_t activeSources) {
  using PlatformTexts::Key;
  std::vector<SourceRow> rows;
  rows.push_back({"Native passive capture",
                  std::string(PlatformTexts::text(nativeInterfacesFound ? Key::captureNativeNotUsed
                                                                        : Key::captureNativeUnavailable)),
                  false});
  rows.push_back({"Pollwick requests (instrumented)", "Records what Pollwick itself sends", true});
  rows.push_back({"HID listener \u00b7 interface claim",
                  activeSources > 0 ? number(activeSources) + " running" : "Started per device in Capture Status",
                  activeSources > 0});
  // The files these formats write are read on every system.
  rows.push_back({"Imported files (PCAP / PCAPNG)", "USBPcap \u00b7 usbmon \u00b7 macOS XHC", true});
  return rows;
}

CaptureSections captureSections(const std::vector<std::shared_ptr<const CaptureDocument>>& sessions) {
  CaptureSections out;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (!sessions[i]) continue;
    (sessions[i]->role == CaptureDocument::Role::imported ? out.imported : out.saved).push_back(i);
  }
  return out;
}

ProjectRow projectRow(const DiscoverySession& session) {
  return {session.id, session.name,
          session.vidPidText() + " \u00b7 " + number(static_cast<std::int64_t>(session.captures.size()))};
}

}  // namespace pollwick::capture_views
