#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "report_builder_support.hpp"

namespace pollwick::ReportBuilder {

using report_builder_detail::observedText;

namespace {

std::string hexByte(std::uint8_t value) { return fmt::format("0x{:02X}", value); }
std::string classText(std::uint8_t code) { return fmt::format("0x{:02X} {}", code, USBCodes::className(code)); }
std::string decimal(std::uint64_t value) { return fmt::format("{}", value); }

}  // namespace

std::string hexPreview(ByteSpan bytes, std::size_t limit) {
  std::string text = Hex::string(bytes.first(std::min(limit, bytes.size())), " ");
  if (bytes.size() > limit) text += fmt::format(" \u2026 ({} bytes)", bytes.size());
  return text;
}

ReportDeviceInfo deviceInfo(const USBDevice& device) {
  ReportDeviceInfo info;
  info.name = device.displayName();
  info.vendorID = device.vendorID.optionalValue();
  info.productID = device.productID.optionalValue();
  if (const auto* release = device.releaseNumber.get()) info.revision = USBCodes::bcdVersion(*release);
  info.serialNumber = device.serialNumber.optionalValue();
  info.facts = {
      {"Manufacturer", observedText(device.manufacturer)},
      {"USB version (bcdUSB)", observedText(device.usbVersion, USBCodes::bcdVersion)},
      {"Speed", observedText(device.speed, [](USBSpeed s) { return std::string(title(s)); })},
      {std::string(PlatformTexts::text(PlatformTexts::Key::deviceLocationTitle)),
       device.kernelName() ? *device.kernelName()
                           : observedText(device.locationID, [](std::uint32_t id) { return fmt::format("0x{:08X}", id); })},
  };
  return info;
}

std::vector<std::string> interfaceRow(const USBInterfaceInfo& interface) {
  std::string drivers;
  for (const auto& driver : interface.drivers) {
    if (!drivers.empty()) drivers += ", ";
    drivers += driver.className;
  }
  if (interface.drivers.empty()) drivers = "None";
  return {observedText(interface.number, decimal),
          observedText(interface.alternateSetting, decimal),
          observedText(interface.interfaceClass, classText),
          observedText(interface.interfaceSubClass, hexByte),
          observedText(interface.interfaceProtocol, hexByte),
          observedText(interface.name),
          std::move(drivers)};
}

ReportDocument deviceAnalysisReport(const USBDevice& device, ReportDataSource source, ReportFrame frame) {
  std::vector<std::vector<std::string>> interfaceRows;
  interfaceRows.reserve(device.interfaces.size());
  for (const auto& interface : device.interfaces) interfaceRows.push_back(interfaceRow(interface));

  std::vector<ReportFact> identity = {
      {"Product", observedText(device.product)},
      {"Manufacturer", observedText(device.manufacturer)},
      {"Device class", observedText(device.deviceClass, classText)},
      {"bMaxPacketSize0", observedText(device.maxPacketSize0, decimal)},
      {"Configurations", observedText(device.numberOfConfigurations, decimal)},
      {"Current configuration", observedText(device.currentConfiguration, decimal)},
      {"Registry class", device.registryClass},
  };
  // What sysfs publishes of the device's power, by its sysfs names
  // (bMaxPower as declared, never a measured current).
  std::vector<ReportFact> power;
  for (const SysfsPowerFact& fact : device.sysfsPowerFacts()) power.push_back({fact.name, fact.value});

  std::vector<ReportSection> sections;
  sections.push_back({"Identity", {ReportBlock::facts(std::move(identity))}});
  sections.push_back(
      {"Interfaces",
       {ReportBlock::table({"interfaces", "Interfaces",
                            {"Number", "Alt", "Class", "Subclass", "Protocol", "Name", "Drivers"},
                            std::move(interfaceRows), {}})}});
  // A device whose sysfs publishes none of them has no Power section.
  if (!power.empty()) sections.push_back({"Power", {ReportBlock::facts(std::move(power))}});

  auto limitations = report_builder_detail::joinedLimitations(
      {std::string(PlatformTexts::text(PlatformTexts::Key::exportLimitationRegistry)),
       std::string(PlatformTexts::text(PlatformTexts::Key::exportLimitationUnavailable)),
       "bcdDevice is the vendor's device release number, not necessarily the firmware version.",
       "firstSeen is when Pollwick first saw the device, not when it was plugged in."},
      std::move(frame.limitations));
  return report_builder_detail::makeDocument(ReportKind::deviceAnalysis, "Device Analysis \u2014 " + device.displayName(),
                                             frame, {std::move(source)}, deviceInfo(device), std::move(limitations),
                                             {}, std::move(sections));
}

DescriptorRows descriptorRows(std::span<const ParsedDescriptor> topLevel) {
  // An explicit stack: descriptor trees read from files may nest deeply.
  struct Pending {
    const ParsedDescriptor* descriptor;
    std::size_t depth;
  };
  DescriptorRows rows;
  std::vector<Pending> stack;
  for (auto it = topLevel.rbegin(); it != topLevel.rend(); ++it) stack.push_back({&*it, 0});
  while (!stack.empty()) {
    const Pending next = stack.back();
    stack.pop_back();
    const ParsedDescriptor& d = *next.descriptor;
    rows.descriptors.push_back({decimal(static_cast<std::uint64_t>(d.offset)),
                                std::string(next.depth * 2, ' ') + d.name.str(), fmt::format("{}", d.length),
                                d.summary.str()});
    for (const auto& field : d.fields) {
      rows.fields.push_back({d.name.str(), fmt::format("{}", field.offset), fmt::format("{}", field.size),
                             field.name.str(), field.display.str(), field.meaning.str()});
    }
    for (auto it = d.children.rbegin(); it != d.children.rend(); ++it) stack.push_back({&*it, next.depth + 1});
  }
  return rows;
}

ReportDocument descriptorReport(const DescriptorAnalysis& analysis, ReportDeviceInfo device, ReportDataSource source,
                                ReportFrame frame) {
  DescriptorRows rows = descriptorRows(analysis.descriptors);
  std::vector<std::vector<std::string>> issueRows;
  for (const auto& issue : analysis.allIssues()) {
    issueRows.push_back({std::string(rawValue(issue.severity)), fmt::format("{}", issue.offset),
                         fmt::format("{}", issue.length), issue.message, issue.reference.str()});
  }
  std::string summary = fmt::format("{} bytes, {}, {}.", analysis.bytes.size(),
                                    countedText(rows.descriptors.size(), "descriptor", "descriptors"), countedText(issueRows.size(), "issue", "issues"));

  using report_builder_detail::plainTable;
  std::vector<ReportSection> sections;
  sections.push_back({"Descriptors",
                      {ReportBlock::table(plainTable("descriptors", {"Offset", "Descriptor", "Length", "Summary"},
                                                     std::move(rows.descriptors)))}});
  sections.push_back(
      {"Fields",
       {ReportBlock::table(plainTable("fields", {"Descriptor", "Offset", "Size", "Field", "Value", "Meaning"},
                                      std::move(rows.fields)))}});
  sections.push_back({"Issues", {ReportBlock::table(plainTable(
                                    "issues", {"Severity", "Offset", "Length", "Message", "Reference"},
                                    std::move(issueRows)))}});
  sections.push_back({"Raw Bytes", {ReportBlock::preformatted(Hex::dump(analysis.bytes, 16))}});

  auto limitations = report_builder_detail::joinedLimitations(
      {"Fields are decoded from the bytes shown; nothing was read from the device for this report.",
       "Class- and vendor-specific descriptors are decoded only as far as their specification is known to "
       "Pollwick."},
      std::move(frame.limitations));
  return report_builder_detail::makeDocument(ReportKind::descriptor, std::nullopt, frame, {std::move(source)},
                                             std::move(device), std::move(limitations), std::move(summary),
                                             std::move(sections));
}

}  // namespace pollwick::ReportBuilder
