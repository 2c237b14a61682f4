// The rules that read one device record (the rule members of USBDevice),
// the driver name table they and the access layer test, and the top-level
// usage scan of a HID report descriptor.

#include <array>
#include <string>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_devices/driver_names.hpp"
#include "pollwick/usb_devices/hid_top_level_usage.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

namespace {

using DriverRole = DriverNames::Role;
using DriverMatch = DriverNames::Match;

// The one table of these names: the access rules and the bus topology both
// read it.
constexpr std::array<DriverNames::Rule, 13> kDriverNameRules{{
    {DriverRole::hidDriver, DriverMatch::contains, "HID", "macOS HID driver classes (IOUSBHostHIDDevice, ...)"},
    {DriverRole::hidDriver, DriverMatch::equals, "usbhid", "Linux: the kernel's USB HID driver"},
    {DriverRole::userClient, DriverMatch::contains, "UserClient", "macOS user-client connections"},
    {DriverRole::userClient, DriverMatch::equals, "usbfs",
     "Linux: an interface a program claimed through the device node"},
    {DriverRole::hostController, DriverMatch::contains, "XHCI", "macOS xHCI controller classes"},
    {DriverRole::hostController, DriverMatch::contains, "EHCI", "macOS EHCI controller classes"},
    {DriverRole::hostController, DriverMatch::contains, "OHCI", "macOS OHCI controller classes"},
    {DriverRole::hostController, DriverMatch::contains, "UHCI", "UHCI controller classes"},
    {DriverRole::hostController, DriverMatch::contains, "Controller", "macOS controller classes"},
    {DriverRole::hostController, DriverMatch::contains, "xhci", "Linux: xhci_hcd, xhci-pci, xhci-hcd, xhci-tegra"},
    {DriverRole::hostController, DriverMatch::contains, "ehci", "Linux: ehci-pci, ehci_hcd, ehci-platform, fsl-ehci"},
    {DriverRole::hostController, DriverMatch::contains, "ohci", "Linux: ohci-pci, ohci_hcd, ohci-platform, at91_ohci"},
    {DriverRole::hostController, DriverMatch::contains, "uhci", "Linux: uhci_hcd, uhci-platform"},
}};

bool ruleAccepts(const DriverNames::Rule& rule, std::string_view name) {
  switch (rule.match) {
    case DriverMatch::contains: return name.find(rule.text) != std::string_view::npos;
    case DriverMatch::equals: return name == rule.text;
  }
  return false;
}

bool hasClass(const Observed<std::uint8_t>& c, std::uint8_t code) { return c.hasValue() && c.value() == code; }

// Texts whose lower-case form marks a biometric reader.
constexpr std::array<std::string_view, 9> kBiometricWords{
    "vein", "fingerprint", "finger print", "biometric", "palm", "iris", "静脈", "指紋", "生体"};

std::string lowerCased(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Short items: the data size from the prefix's two low bits.
constexpr std::array<std::int64_t, 4> kShortItemDataSizes{0, 1, 2, 4};

}  // namespace

// Driver names.

namespace DriverNames {

std::span<const Rule> all() { return kDriverNameRules; }

bool matches(Role role, std::string_view name) {
  for (const auto& rule : kDriverNameRules) {
    if (rule.role == role && ruleAccepts(rule, name)) return true;
  }
  return false;
}

}  // namespace DriverNames

std::vector<USBDriverInfo> driversExcludingUserClients(const std::vector<USBDriverInfo>& drivers) {
  std::vector<USBDriverInfo> out;
  for (const auto& d : drivers) {
    if (!DriverNames::isUserClient(d.className)) out.push_back(d);
  }
  return out;
}

// Device rules.

std::set<std::int64_t> USBDevice::hidInterfaceNumbers() const {
  std::set<std::int64_t> out;
  for (const auto& i : interfaces) {
    bool hid = hasClass(i.interfaceClass, 0x03);
    for (const auto& d : i.drivers) hid = hid || DriverNames::isHIDDriver(d.className);
    if (hid && i.number.hasValue()) out.insert(i.number.value());
  }
  return out;
}

bool USBDevice::isSystemInputDevice() const {
  for (const auto& i : interfaces) {
    if (hasClass(i.interfaceClass, 0x03) && (hasClass(i.interfaceProtocol, 1) || hasClass(i.interfaceProtocol, 2))) {
      return true;
    }
  }
  for (const auto& i : interfaces) {
    if (!i.hidReportDescriptor) continue;
    for (const auto& [page, usage] : HIDTopLevelUsage::usages(*i.hidReportDescriptor)) {
      if (page == 0x01 && (usage == 0x02 || usage == 0x06)) return true;
    }
  }
  return false;
}

bool USBDevice::isMassStorage() const {
  if (hasClass(deviceClass, 0x08)) return true;
  for (const auto& i : interfaces) {
    if (hasClass(i.interfaceClass, 0x08)) return true;
  }
  return false;
}

std::optional<std::string_view> USBDevice::claimRefusalReason() const {
  bool hub = hasClass(deviceClass, 0x09);
  for (const auto& i : interfaces) hub = hub || hasClass(i.interfaceClass, 0x09);
  if (hub) return PlatformTexts::text(PlatformTexts::Key::claimRefusalHub);
  if (isSystemInputDevice()) return "Pollwick doesn't claim interfaces of system input devices.";
  if (isMassStorage()) return "Pollwick doesn't claim interfaces of storage devices.";
  return std::nullopt;
}

bool USBDevice::looksBiometric() const {
  std::string names;
  if (const auto* p = product.get()) names = *p;
  if (const auto* m = manufacturer.get()) names += (product.hasValue() ? " " : "") + *m;
  const std::string lower = lowerCased(names);
  for (std::string_view word : kBiometricWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string USBDevice::captureKey() const {
  if (const auto* location = locationID.get()) return fmt::format("{}@{:08X}", identityKey(), *location);
  if (portPath) return fmt::format("{}@{}", identityKey(), *portPath);
  return fmt::format("{}@{}", identityKey(), id);
}

std::string USBDevice::captureLabel() const { return fmt::format("{} ({})", displayName(), vidPidText()); }

// Report descriptor scan.

namespace HIDTopLevelUsage {

std::vector<Usage> usages(ByteSpan bytes) {
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::uint32_t usagePage = 0;
  std::uint32_t usage = 0;
  std::int64_t depth = 0;
  bool usageSeen = false;
  std::vector<Usage> result;

  std::int64_t position = 0;
  while (position < length) {
    const std::uint8_t prefix = bytes[static_cast<std::size_t>(position)];
    if (prefix == 0xFE) {  // long item: data size byte, tag byte, data
      if (position >= length - 2) break;
      position += static_cast<std::int64_t>(bytes[static_cast<std::size_t>(position + 1)]) + 3;
      continue;
    }
    const std::int64_t size = kShortItemDataSizes[prefix & 0x03];
    if (size != 0 && position + size >= length) break;  // cut off
    std::uint32_t data = 0;
    for (std::int64_t i = 0; i < size; ++i) {
      data |= static_cast<std::uint32_t>(bytes[static_cast<std::size_t>(position + 1 + i)]) << (8 * i);
    }
    switch (prefix & 0xFC) {
      case 0xA0:  // Collection
        if (depth == 0 && usageSeen) result.emplace_back(usagePage, usage);
        depth += 1;
        usageSeen = false;
        usage = 0;
        break;
      case 0xC0:  // End Collection
        if (depth > 0) depth -= 1;
        break;
      case 0x04:  // Usage Page
        usagePage = data;
        break;
      case 0x08:  // Usage
        if (depth == 0) {
          usageSeen = true;
          if (size == 4) {
            usage = data & 0xFFFF;
            usagePage = data >> 16;
          } else {
            usage = data;
          }
        }
        break;
      default: break;
    }
    position += size + 1;
  }
  return result;
}

}  // namespace HIDTopLevelUsage

}  // namespace pollwick
