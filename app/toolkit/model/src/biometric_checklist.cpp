#include "pollwick/app_toolkit/biometric_checklist.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/usb_access/access_rules.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/usb_devices/driver_names.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::toolkit {

std::vector<DevicePickerEntry> devicePickerEntries(const AppModel& model) {
  std::vector<DevicePickerEntry> out;
  const auto& devices = model.devices();
  if (devices.empty()) out.push_back({std::nullopt, "No device"});
  for (const USBDevice& d : devices) {
    std::string text = d.captureLabel();
    if (model.lab().isBiometric(d)) text += " · biometric";
    out.push_back({d.id, std::move(text)});
  }
  return out;
}

std::optional<USBDevice> selectedDevice(const AppModel& model, const std::optional<std::uint64_t>& deviceID) {
  if (deviceID) {
    for (const USBDevice& d : model.devices()) {
      if (d.id == *deviceID) return d;
    }
  }
  return model.lab().suggestedDevice();
}

BiometricFacts biometricFacts(const AppModel& model, const USBDevice& device) {
  BiometricFacts facts;
  const auto& all = model.descriptors();
  if (const auto found = all.find(device.id); found != all.end()) {
    for (const DescriptorBlob& blob : found->second.blobs) {
      if (blob.kind == DescriptorBufferKind::device) facts.deviceDescriptorRead = true;
      if (blob.kind == DescriptorBufferKind::configuration) facts.configurationBlobs.push_back(blob.bytes);
    }
  }
  if (!facts.configurationBlobs.empty()) {
    const DescriptorAnalysis analysis =
        DescriptorParser::parse(facts.configurationBlobs.front(), DescriptorBufferKind::configuration);
    const auto parsed = analysis.allDescriptors();
    if (!parsed.empty()) {
      facts.interfaceCount = std::count_if(parsed.begin(), parsed.end(), [](const ParsedDescriptor* d) {
        return d->kind == DescriptorKind::interface;
      });
    }
    for (const Bytes& blob : facts.configurationBlobs) {
      const auto endpoints = EndpointMap::endpoints(blob);
      facts.endpoints.insert(facts.endpoints.end(), endpoints.begin(), endpoints.end());
    }
  }
  for (const USBInterfaceInfo& i : device.interfaces) {
    if (i.hidReportDescriptor) facts.hidReportDescriptors.push_back(*i.hidReportDescriptor);
  }
  const auto profiles = model.lab().profilesFor(device);
  if (!profiles.empty()) facts.profile = *profiles.front();
  return facts;
}

ChecklistRow::State ChecklistRow::state() const {
  if (value) return State::read;
  return hint ? State::notReadYet : State::unavailable;
}

std::string ChecklistRow::valueText() const {
  switch (state()) {
    case State::read: return *value;
    case State::notReadYet: return fmt::format("Not read yet · {}", *hint);
    case State::unavailable: break;
  }
  return "Unavailable";
}

std::string_view cachedDescriptorsHint() {
  return PlatformTexts::text(PlatformTexts::Key::biometricCachedDescriptorsHint);
}

namespace {

std::optional<std::string> hex16(const Observed<std::uint16_t>& value) {
  if (!value.hasValue()) return std::nullopt;
  return fmt::format("0x{:04X}", value.value());
}

std::string joinNames(const std::vector<USBDriverInfo>& drivers) {
  std::string out;
  for (const auto& d : drivers) {
    if (!out.empty()) out += ", ";
    out += d.className;
  }
  return out;
}

}  // namespace

std::vector<ChecklistRow> informationRows(const USBDevice& device, const BiometricFacts& facts) {
  std::vector<ChecklistRow> rows;
  rows.push_back({"Vendor ID", hex16(device.vendorID), std::nullopt});
  rows.push_back({"Product ID", hex16(device.productID), std::nullopt});
  rows.push_back({"Manufacturer", device.manufacturer.optionalValue(), std::nullopt});
  rows.push_back({"Product", device.product.optionalValue(), std::nullopt});
  rows.push_back({"Device Descriptor", facts.deviceDescriptorRead ? std::optional<std::string>("Read") : std::nullopt,
                  std::string(readFromDeviceHint)});
  std::optional<std::string> configuration;
  if (!facts.configurationBlobs.empty()) {
    configuration = fmt::format("{} ({} bytes)", facts.configurationBlobs.size(), facts.configurationBlobs.front().size());
  }
  rows.push_back({"Configuration Descriptor", configuration, std::string(cachedDescriptorsHint())});
  std::optional<std::string> interfaces;
  if (facts.interfaceCount) interfaces = fmt::format("{}", *facts.interfaceCount);
  rows.push_back({"Interface Descriptors", interfaces, std::nullopt});
  std::optional<std::string> endpoints;
  std::optional<std::string> transferTypes;
  if (!facts.endpoints.empty()) {
    std::vector<std::string> parts;
    std::set<std::string> types;
    for (const auto& e : facts.endpoints) {
      parts.push_back(fmt::format("0x{:02X} {}", e.address, title(e.type)));
      types.insert(std::string(title(e.type)));
    }
    endpoints = fmt::format("{}", fmt::join(parts, ", "));
    transferTypes = fmt::format("{}, Control", fmt::join(types, ", "));
  }
  rows.push_back({"Endpoint Descriptors", endpoints, std::nullopt});
  std::string hid = "None published (not a HID device, or no HID driver)";
  if (!facts.hidReportDescriptors.empty()) {
    std::vector<std::size_t> sizes;
    for (const auto& d : facts.hidReportDescriptors) sizes.push_back(d.size());
    hid = fmt::format("{} ({} bytes)", sizes.size(), fmt::join(sizes, ", "));
  }
  rows.push_back({"HID Report Descriptor", hid, std::nullopt});
  std::vector<USBDriverInfo> drivers = device.drivers;
  for (const auto& i : device.interfaces) drivers.insert(drivers.end(), i.drivers.begin(), i.drivers.end());
  std::string driverText = joinNames(driversExcludingUserClients(drivers));
  if (driverText.empty()) driverText = "No driver attached";
  rows.push_back({"Driver Information", driverText, std::nullopt});
  rows.push_back({"Supported Transfer Types", transferTypes, std::nullopt});
  return rows;
}

std::optional<ProfileFeature> indicatorFeature(const std::optional<DeviceProfile>& profile) {
  if (!profile) return std::nullopt;
  for (const auto& f : profile->features) {
    if (f.kind == ProfileFeature::Kind::led || f.kind == ProfileFeature::Kind::indicator) return f;
  }
  return std::nullopt;
}

std::vector<CommandDefinition> onOffCommands(const std::optional<DeviceProfile>& profile) {
  std::vector<CommandDefinition> out;
  const auto feature = indicatorFeature(profile);
  if (!feature) return out;
  for (const auto action : {ProfileFeature::Action::on, ProfileFeature::Action::off}) {
    const auto found = feature->actions.find(action);
    if (found == feature->actions.end()) continue;
    const auto command = profile->command(found->second);
    if (command && allowsSending(command->verification)) out.push_back(*command);
  }
  return out;
}

IndicatorStatus indicatorStatus(const std::optional<DeviceProfile>& profile) {
  const auto commands = onOffCommands(profile);
  if (commands.size() == 2) {
    return {true, fmt::format("On and Off commands are {} / {}. Test them in Device Control Studio.",
                              title(commands[0].verification), title(commands[1].verification))};
  }
  if (!indicatorFeature(profile)) return {false, "Not Configured: no LED feature in the profile."};
  return {false, "Unknown: no Documented or Verified On/Off command yet."};
}

std::vector<ResearchRow> sdkResearchRows(const DeviceProfile& profile) {
  const SDKResearch& sdk = profile.sdk;
  std::string official(title(sdk.officialSDKAvailable));
  if (!sdk.sdkName.empty()) official += " · " + sdk.sdkName;
  return {
      {"Official SDK", official},
      {"Supported OS", sdk.supportedOperatingSystems.empty() ? "Unknown" : sdk.supportedOperatingSystems},
      {"macOS", std::string(title(sdk.macOSSupported))},
      {"Public protocol", std::string(title(sdk.publicProtocolSpecification))},
      {"Documents", fmt::format("{}", profile.documentation.size())},
  };
}

bool payloadWithheld(const Lab& lab, const USBDevice& device) {
  return lab.payloadWithheldReason(device).has_value();
}

std::vector<DiscoverySession> deviceSessions(const std::vector<DiscoverySession>& sessions, const USBDevice& device) {
  const auto vendor = device.vendorID.optionalValue();
  const auto product = device.productID.optionalValue();
  std::vector<DiscoverySession> out;
  for (const auto& s : sessions) {
    if (s.vendorID == vendor && s.productID == product) out.push_back(s);
  }
  return out;
}

std::string sessionCountText(std::size_t count) {
  return countedText(static_cast<std::int64_t>(count), "analysis session", "analysis sessions") + " for this device.";
}

std::vector<RetentionNote> retentionNotes() {
  return {
      {"externaldrive.badge.xmark",
       "Captures imported for analysis keep large device-to-host payloads (over 64 bytes) only until you quit; they "
       "aren't saved unless you allow it."},
      {"doc.badge.ellipsis",
       "Reports leave out payload bytes by default; for biometric sessions device-to-host bytes are never exported."},
      {"lock.shield",
       "Discovery only analyzes captured traffic. It never sends a command; candidates for this device can be saved "
       "to a profile only as Candidate, and only indicator commands are ever sendable."},
      {"light.max", "Near-infrared illumination is a separate category and is never sent to a biometric device."},
  };
}

std::string deleteDialogTitle(const USBDevice& device) {
  return fmt::format("Delete the analysis data for {}?", device.vidPidText());
}

namespace {

std::string hex4OrUnavailable(const Observed<std::uint16_t>& value) {
  return value.hasValue() ? fmt::format("{:04X}", value.value()) : "unavailable";
}

std::string classByte(const Observed<std::uint8_t>& value) {
  return value.hasValue() ? fmt::format("0x{:02X}", value.value()) : "?";
}

std::string speedText(const Observed<USBSpeed>& speed) {
  if (speed.hasValue()) return std::string(title(speed.value()));
  return speed.isNotSupported() ? "Not Supported" : "Unavailable";
}

std::string interfaceNumberText(const Observed<std::uint8_t>& number) {
  if (number.hasValue()) return fmt::format("{}", number.value());
  return number.isNotSupported() ? "Not Supported" : "Unavailable";
}

}  // namespace

std::string deviceReportText(const USBDevice& device, const BiometricFacts& facts, std::string_view version,
                             std::string_view dateText) {
  const auto line = [](std::string_view text) { return visibleText(text); };
  std::string out;
  const auto add = [&out](const std::string& text) {
    out += text;
    out += '\n';
  };
  add("Pollwick biometric device report (no biometric data)");
  add(fmt::format("Generated by Pollwick {} on {}", line(version), line(dateText)));
  add("");
  add(fmt::format("VID:PID {}", device.vidPidText()));
  add(fmt::format("Manufacturer {}", device.manufacturer.hasValue() ? line(device.manufacturer.value()) : "unavailable"));
  add(fmt::format("Product {}", device.product.hasValue() ? line(device.product.value()) : "unavailable"));
  add(fmt::format("bcdDevice {}  bcdUSB {}", hex4OrUnavailable(device.releaseNumber),
                  hex4OrUnavailable(device.usbVersion)));
  add(fmt::format("Speed {}", speedText(device.speed)));
  add("");
  add("Interfaces");
  for (const USBInterfaceInfo& i : device.interfaces) {
    add(fmt::format("  #{} class {}/{}/{} drivers: {}", interfaceNumberText(i.number), classByte(i.interfaceClass),
                    classByte(i.interfaceSubClass), classByte(i.interfaceProtocol), line(joinNames(i.drivers))));
  }
  add("");
  add("Endpoints");
  for (const auto& e : facts.endpoints) {
    add(fmt::format("  if {} EP 0x{:02X} {} max {}", e.interfaceNumber, e.address, title(e.type), e.maxPacketSize));
  }
  add("");
  add(fmt::format("HID report descriptors: {}", facts.hidReportDescriptors.size()));
  if (facts.profile) {
    add("");
    add(fmt::format("Profile {} rev {}; SDK {}; commands {}", line(facts.profile->name), facts.profile->revision,
                    title(facts.profile->sdk.officialSDKAvailable), facts.profile->commands.size()));
  }
  return out;
}

std::string reportFileName(const USBDevice& device) {
  std::string name = device.vidPidText();
  std::replace(name.begin(), name.end(), ':', '-');
  return name + "-biometric-device.txt";
}

void createBiometricProfile(AppModel& model, const USBDevice& device) {
  Lab& lab = model.lab();
  lab.setBiometric(device, true);
  lab.makeProfile(device, [weak = model.weak_from_this()](DeviceProfile profile) {
    const auto app = weak.lock();
    if (!app) return;
    auto& owner = static_cast<AppModel&>(*app);
    profile.safety = SafetyPolicy{};  // the biometric policy
    owner.lab().saveProfile(std::move(profile), "Created (biometric)");
    owner.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
  });
}

void startAnalysisSession(AppModel& model, const USBDevice& device) {
  model.lab().createDiscoverySession(
      fmt::format("{} analysis", device.displayName()), device, "",
      [weak = model.weak_from_this()](const DiscoverySession& created) {
        const auto app = weak.lock();
        if (!app) return;
        auto& owner = static_cast<AppModel&>(*app);
        Lab& lab = owner.lab();
        for (const auto& s : lab.discoverySessions()) {
          if (s.id != created.id) continue;
          DiscoverySession marked = s;
          marked.isBiometricDevice = true;
          lab.saveDiscoverySession(std::move(marked));
          break;
        }
        owner.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::discovery));
      });
}

std::int64_t moveAnalysisDataToTrash(Lab& lab, const USBDevice& device) {
  std::int64_t moved = 0;
  if (device.vendorID.hasValue() && device.productID.hasValue()) {
    moved = lab.deleteDiscoveryData(device.vendorID.value(), device.productID.value());
  }
  if (auto app = lab.app()) {
    app->appendConsole(ConsoleEntry::Level::info, fmt::format("Moved {} and their captures to the Trash.",
                                                              countedText(static_cast<std::int64_t>(moved),
                                                                          "analysis session", "analysis sessions")));
  }
  return moved;
}

}  // namespace pollwick::toolkit
