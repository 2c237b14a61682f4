#include "pollwick/usb_decoding/configuration_descriptors.hpp"

#include <array>
#include <limits>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "bit_runs.hpp"
#include "covered_span.hpp"

namespace pollwick::DescriptorParser {

namespace {

using usb_decoding_detail::bitRun;
using usb_decoding_detail::flagRun;
using usb_decoding_detail::reservedRun;

constexpr std::string_view configurationReference = "USB 2.0 §9.6.3";
constexpr std::string_view otherSpeedReference = "USB 2.0 §9.6.4";
constexpr std::string_view interfaceReference = "USB 2.0 §9.6.5";
constexpr std::string_view associationReference = "USB 3.2 §9.6.4 / IAD ECN";
constexpr std::string_view endpointReference = "USB 2.0 §9.6.6";

constexpr std::string_view resetToZero = "Reserved (reset to 0).";
constexpr std::string_view middleDot = " · ";

constexpr std::array<std::string_view, 4> transferTypes{"Control", "Isochronous", "Bulk", "Interrupt"};
constexpr std::array<std::string_view, 4> synchronizationTypes{"No Synchronization", "Asynchronous", "Adaptive",
                                                               "Synchronous"};
constexpr std::array<std::string_view, 4> isochronousUsages{"Data endpoint", "Feedback endpoint",
                                                            "Implicit feedback data endpoint", "Reserved"};
constexpr std::array<std::string_view, 4> interruptUsages{"Periodic", "Notification", "Reserved", "Reserved"};

enum TransferTypeCode : std::uint64_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

// The name of the two-bit run at `lowBit` from one of the four-entry tables.
std::string nameOfRun(const std::array<std::string_view, 4>& table, std::uint64_t value, std::int64_t lowBit) {
  return std::string(table[BitField::extract(value, lowBit, 2)]);
}

std::string plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

std::vector<BitField> configurationAttributeBits(std::uint64_t a) {
  return {
      reservedRun(a, "Reserved (set to 1)", 7, 1, BitField::extract(a, 7, 1) != 0 ? "Set, as required." : "Not set.",
                  1),
      flagRun(a, "Self-powered", 6, 1, "Self-powered.", "Bus-powered."),
      flagRun(a, "Remote Wakeup", 5, 1, "Supports remote wakeup.", "No remote wakeup."),
      reservedRun(a, "Reserved", 0, 5, std::string(resetToZero)),
  };
}

std::vector<BitField> endpointAddressBits(std::uint64_t a) {
  return {
      flagRun(a, "Direction", 7, 1, "IN (device to host).", "OUT (host to device)."),
      reservedRun(a, "Reserved", 4, 3, std::string(resetToZero)),
      bitRun(a, "Endpoint Number", 0, 4, fmt::format("Endpoint {}.", BitField::extract(a, 0, 4))),
  };
}

std::vector<BitField> endpointAttributeBits(std::uint64_t a) {
  std::vector<BitField> runs{bitRun(a, "Transfer Type", 0, 2, nameOfRun(transferTypes, a, 0) + ".")};
  switch (a & 3) {
    case isochronous:
      runs.push_back(bitRun(a, "Synchronization Type", 2, 2, nameOfRun(synchronizationTypes, a, 2) + "."));
      runs.push_back(bitRun(a, "Usage Type", 4, 2, nameOfRun(isochronousUsages, a, 4) + "."));
      runs.push_back(reservedRun(a, "Reserved", 6, 2, std::string(resetToZero)));
      break;
    case interrupt:
      runs.push_back(reservedRun(a, "Reserved (USB 2.0)", 2, 2, "Reserved for interrupt endpoints."));
      runs.push_back(bitRun(a, "Usage Type (USB 3.x)", 4, 2, nameOfRun(interruptUsages, a, 4) + " (USB 3.2 only)."));
      runs.push_back(reservedRun(a, "Reserved", 6, 2, std::string(resetToZero)));
      break;
    default:
      runs.push_back(reservedRun(a, "Reserved", 2, 6, "Reserved (reset to 0) for control and bulk endpoints."));
      break;
  }
  return runs;
}

std::vector<BitField> maxPacketSizeBits(std::uint64_t w) {
  const std::uint64_t additional = BitField::extract(w, 11, 2);
  return {
      reservedRun(w, "Reserved", 13, 3, std::string(resetToZero)),
      bitRun(w, "Additional transactions per microframe", 11, 2,
             additional == 3 ? std::string("Reserved value.")
                             : fmt::format("{} additional (high-speed isochronous / interrupt).", additional)),
      bitRun(w, "Maximum Packet Size", 0, 11, fmt::format("{} bytes.", BitField::extract(w, 0, 11))),
  };
}

std::string maxPowerMeaning(std::uint64_t v, std::optional<bool> superSpeed) {
  if (!superSpeed) {
    return fmt::format("Maximum bus power: {} mA at USB 2.0 speeds, {} mA at SuperSpeed.", 2 * v, 8 * v);
  }
  if (*superSpeed) return fmt::format("Maximum bus power: {} mA (8 mA units, SuperSpeed).", 8 * v);
  return fmt::format("Maximum bus power: {} mA (2 mA units).", 2 * v);
}

std::string intervalMeaning(std::uint64_t v, std::optional<std::uint64_t> attributes) {
  switch (attributes ? *attributes & 3 : std::uint64_t{control}) {
    case isochronous: return fmt::format("Isochronous: service interval 2^({}-1) (micro)frames.", v);
    case bulk: return "Bulk: maximum NAK rate for high-speed OUT endpoints; otherwise ignored.";
    case interrupt:
      return fmt::format("Interrupt: {} ms at full/low speed, or 2^({}-1) microframes at high speed and above.", v,
                         v);
    default: return "Polling interval.";
  }
}

std::string classNameOf(std::uint64_t code) { return USBCodes::className(static_cast<std::uint8_t>(code)); }

// The decimal value, or "?" when it is missing.
std::string orQuestionMark(std::optional<std::uint64_t> value) {
  return value ? fmt::format("{}", *value) : std::string("?");
}

}  // namespace

std::string transferTypeName(std::uint64_t attributes) { return std::string(transferTypes[attributes & 3]); }

ParsedDescriptor decodeConfiguration(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                                     bool isOtherSpeed, std::optional<bool> superSpeed) {
  DescriptorBuilder b(reader, offset, length,
                      std::string(isOtherSpeed ? otherSpeedReference : configurationReference));
  b.addHeader(9, false, std::nullopt);

  b.addField("wTotalLength", 2, 2, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Total bytes of this configuration and everything under it: {}.", v);
  });
  b.addField("bNumInterfaces", 4, 1, FieldDisplay::decimal, std::string());
  const auto value = b.addField("bConfigurationValue", 5, 1, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Value for SET_CONFIGURATION: {}.", v);
  });
  b.addStringIndex("iConfiguration", 6);
  if (const auto attributes = b.addField("bmAttributes", 7, 1, FieldDisplay::hex, std::string())) {
    b.attachBits(configurationAttributeBits(*attributes));
  }
  b.addField("bMaxPower", 8, 1, FieldDisplay::decimal,
             [superSpeed](std::uint64_t v) { return maxPowerMeaning(v, superSpeed); });

  return b.finish(isOtherSpeed ? DescriptorKind::otherSpeedConfiguration : DescriptorKind::configuration,
                  isOtherSpeed ? "Other Speed Configuration Descriptor" : "Configuration Descriptor",
                  "Configuration " + orQuestionMark(value));
}

ParsedDescriptor decodeInterface(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(interfaceReference));
  b.addHeader(9, false, std::nullopt);

  const auto number = b.addField("bInterfaceNumber", 2, 1, FieldDisplay::decimal, std::string());
  const auto alternate = b.addField("bAlternateSetting", 3, 1, FieldDisplay::decimal, std::string());
  b.addField("bNumEndpoints", 4, 1, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("{} endpoint{} besides endpoint 0.", v, plural(v));
  });
  const auto interfaceClass = b.addClassTriple("bInterface", 5);
  const auto subclass = b.read(6, 1);
  const auto protocol = b.read(7, 1);
  b.addStringIndex("iInterface", 8);

  std::string summary = "Interface " + orQuestionMark(number);
  if (alternate && *alternate != 0) summary += fmt::format(" alt {}", *alternate);
  if (interfaceClass) summary += std::string(middleDot) + classNameOf(*interfaceClass);
  if (interfaceClass && subclass && protocol) {
    const InterfaceCodes codes{*interfaceClass, static_cast<std::uint8_t>(*subclass),
                               static_cast<std::uint8_t>(*protocol)};
    if (auto label = interfaceLabel(codes)) summary += std::string(middleDot) + *label;
  }
  return b.finish(DescriptorKind::interface, "Interface Descriptor", std::move(summary));
}

ParsedDescriptor decodeInterfaceAssociation(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(associationReference));
  b.addHeader(8, false, std::nullopt);

  const auto first = b.addField("bFirstInterface", 2, 1, FieldDisplay::decimal, std::string());
  const auto count = b.addField("bInterfaceCount", 3, 1, FieldDisplay::decimal, std::string());
  const auto functionClass = b.addClassTriple("bFunction", 4);
  b.addStringIndex("iFunction", 7);

  std::string summary = "Interfaces " + orQuestionMark(first);
  if (first && count && *count > 1) summary += fmt::format("…{}", *first + *count - 1);
  if (functionClass) summary += std::string(middleDot) + classNameOf(*functionClass);
  return b.finish(DescriptorKind::interfaceAssociation, "Interface Association Descriptor", std::move(summary));
}

ParsedDescriptor decodeEndpoint(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, std::string(endpointReference));
  b.addHeader(7, false, 7);

  const auto address = b.addField("bEndpointAddress", 2, 1, FieldDisplay::hex, std::string());
  if (address) b.attachBits(endpointAddressBits(*address));
  const auto attributes = b.addField("bmAttributes", 3, 1, FieldDisplay::hex, std::string());
  if (attributes) b.attachBits(endpointAttributeBits(*attributes));
  const auto maxPacketSize = b.addField(
      "wMaxPacketSize", 4, 2, "UInt16 LE",
      [](std::uint64_t w) { return fmt::format("{} bytes ({})", w & 0x7FF, Hex::prefixed(w, 4)); }, ValueText());
  if (maxPacketSize) b.attachBits(maxPacketSizeBits(*maxPacketSize));
  const auto interval = b.addField("bInterval", 6, 1, FieldDisplay::decimal,
                                   [attributes](std::uint64_t v) { return intervalMeaning(v, attributes); });

  if (attributes && (*attributes & 3) == isochronous && interval && (*interval < 1 || *interval > 16)) {
    b.raise(IssueSeverity::warning,
            fmt::format("bInterval for isochronous endpoints must be 1…16; it is {}.", *interval), 6, 1);
  }
  if (address && (*address & 0x0F) == 0) {
    b.raise(IssueSeverity::error, "Endpoint 0 must not have an endpoint descriptor.", 2, 1);
  }

  std::string summary = "Endpoint";
  if (address) {
    summary = fmt::format("EP {} {}{}{}", *address & 0x0F, (*address & 0x80) != 0 ? "IN" : "OUT", middleDot,
                          attributes ? transferTypeName(*attributes) : std::string("?"));
  }
  return b.finish(DescriptorKind::endpoint, "Endpoint Descriptor", std::move(summary));
}

void closeInterface(ParsedDescriptor& interface) {
  if (interface.kind != DescriptorKind::interface) return;
  std::uint64_t endpoints = 0;
  for (const auto& child : interface.children) {
    if (child.kind == DescriptorKind::endpoint) ++endpoints;
  }
  const auto declared = interface.fieldValue("bNumEndpoints");
  if (!declared || *declared == endpoints) return;
  interface.issues.push_back({IssueSeverity::warning,
                              fmt::format("bNumEndpoints is {} but {} endpoint descriptor{} follow.", *declared,
                                          endpoints, plural(endpoints)),
                              saturatingAdd(interface.offset, 4), 1, std::string(interfaceReference)});
}

void closeConfiguration(ParsedDescriptor& configuration) {
  if (configuration.kind != DescriptorKind::configuration &&
      configuration.kind != DescriptorKind::otherSpeedConfiguration) {
    return;
  }
  const std::string reference(configurationReference);

  const std::int64_t span = usb_decoding_detail::coveredSpan(configuration);
  if (const auto total = configuration.fieldValue("wTotalLength")) {
    const bool largerThanSpan = *total > static_cast<std::uint64_t>(span);
    if (*total != static_cast<std::uint64_t>(span)) {
      configuration.issues.push_back(
          {largerThanSpan ? IssueSeverity::error : IssueSeverity::warning,
           largerThanSpan ? fmt::format("wTotalLength is {} but only {} bytes are present.", *total, span)
                          : fmt::format("wTotalLength is {} but {} bytes of descriptors follow.", *total, span),
           saturatingAdd(configuration.offset, 2), 2, reference});
    }
  }

  std::set<std::uint64_t> interfaces;
  for (const auto& child : configuration.children) {
    if (child.kind != DescriptorKind::interface || child.fieldValue("bAlternateSetting") != std::uint64_t{0}) continue;
    if (const auto number = child.fieldValue("bInterfaceNumber")) interfaces.insert(*number);
  }
  const auto declared = configuration.fieldValue("bNumInterfaces");
  if (declared && *declared != interfaces.size()) {
    configuration.issues.push_back({IssueSeverity::warning,
                                    fmt::format("bNumInterfaces is {} but {} interface{} (alternate setting 0) are "
                                                "described.",
                                                *declared, interfaces.size(), plural(interfaces.size())),
                                    saturatingAdd(configuration.offset, 4), 1, reference});
  }
}

}  // namespace pollwick::DescriptorParser
