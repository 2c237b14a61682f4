#include "pollwick/extensions/official_module.hpp"

#include <algorithm>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {
namespace official_module_detail {

using K = ExtensionKind;
using P = ExtensionPermission;
using A = OfficialModule::Availability;

std::vector<OfficialModule> makeCatalog() {
  const std::string planned = "Planned";
  const std::string needsHost = "Requires the out-of-process extension host (planned)";
  const std::string notInVersion = "Not part of this version.";
  return {
      {"biometric-toolkit", "Biometric Device Toolkit",
       "Information checklist, SDK research and privacy defaults for biometric devices.",
       {K::diagnosticModule, K::deviceProfile}, A::builtIn(FeatureStatus::experimental),
       {P::readDevices, P::readCaptures},
       "Payloads of biometric devices are withheld by default. Authentication, enrollment and template access are "
       "out of scope."},
      {"led-indicator", "LED & Indicator Control", "Control panels for LEDs and indicators from verified commands.",
       {K::deviceControlPanel}, A::builtIn(FeatureStatus::experimental), {P::readDevices, P::sendCommands},
       "Needs a profile with Documented or Verified indicator commands. Not checked on hardware yet."},
      {"signal-analyzer", "Advanced Signal Analyzer",
       "Baseline / action comparison, marker correlation, candidate extraction.",
       {K::dataVisualization, K::diagnosticModule}, A::builtIn(FeatureStatus::implemented),
       {P::readCaptures, P::readPayloads},
       "Correlation suggests candidates; it never makes a command sendable on its own."},
      {"hid-analyzer", "HID Device Analyzer", "HID report descriptors and live input reports.",
       {K::protocolDecoder, K::captureBackend}, A::builtIn(FeatureStatus::experimental),
       {P::readDevices, P::readCaptures, P::readPayloads},
       std::string(PlatformTexts::text(PlatformTexts::Key::moduleHIDAnalyzerDetail))},
      {"serial", "Serial Communication", "CDC ACM and USB-serial adapters.", {K::protocolDecoder, K::captureBackend},
       A::notAvailable(planned), {}, notInVersion},
      {"embedded", "Embedded Systems Toolkit", "Bootloader and debug probe identification.", {K::diagnosticModule},
       A::notAvailable(planned), {},
       "Not part of this version. Firmware writing will stay separate from operation tests."},
      {"python", "Python Automation", "Scripted test sequences.", {K::automationExtension}, A::notAvailable(needsHost),
       {}, "Scripts won't run inside Pollwick's process."},
      {"pd", "Power Delivery Analyzer", "USB PD messages and VBUS measurements.", {K::hardwareIntegration},
       A::notAvailable("Requires external hardware"), {},
       std::string(PlatformTexts::text(PlatformTexts::Key::modulePowerDeliveryDetail))},
      {"storage", "Mass Storage Diagnostics", "Read-only storage device information.", {K::diagnosticModule},
       A::notAvailable(planned), {}, "Not part of this version. No writes to storage devices."},
      {"vendor-sdk", "Vendor Protocol SDK", "Adapters for vendor SDKs.", {K::deviceDriverAdapter},
       A::notAvailable(needsHost), {}, "Vendor SDKs won't be loaded into Pollwick's process."},
      {"pcap", "PCAP Import & Analysis", "USBPcap, Linux usbmon and macOS XHC captures.", {K::captureBackend},
       A::builtIn(FeatureStatus::implemented), {P::readCaptures, P::readPayloads},
       "Reads .pcap and .pcapng files; checked with generated files, not yet with real captures."},
      {"hw-analyzer", "Hardware Analyzer Integration", "Total Phase, Ellisys and similar analyzers.",
       {K::hardwareIntegration}, A::notAvailable("Requires external hardware (planned)"), {}, notInVersion},
  };
}

}  // namespace official_module_detail

std::span<const OfficialModule> OfficialModule::catalog() {
  static const std::vector<OfficialModule> rows = official_module_detail::makeCatalog();
  return rows;
}

const OfficialModule* OfficialModule::find(std::string_view id) {
  const std::span<const OfficialModule> rows = catalog();
  const auto found = std::find_if(rows.begin(), rows.end(), [&](const OfficialModule& m) { return m.id == id; });
  return found == rows.end() ? nullptr : &*found;
}

std::size_t hashValue(const OfficialModule::Availability& a) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(a.kind));
  h.add(static_cast<std::uint64_t>(a.status));
  h.addText(a.reason);
  return h.value();
}

std::size_t hashValue(const OfficialModule& m) {
  Hasher h;
  h.addText(m.id);
  h.addText(m.name);
  h.addText(m.summary);
  h.add(m.kinds.size());
  for (const ExtensionKind k : m.kinds) h.add(static_cast<std::uint64_t>(k));
  h.add(hashValue(m.availability));
  h.add(m.permissions.size());
  for (const ExtensionPermission p : m.permissions) h.add(static_cast<std::uint64_t>(p));
  h.addText(m.detail);
  return h.value();
}

}  // namespace pollwick
