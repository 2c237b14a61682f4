#include "pollwick/usb_decoding/configuration_descriptors.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <vector>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/usb_decoding/cdc.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "bit_runs.hpp"
#include "covered_span.hpp"
#include "texts.hpp"

namespace pollwick::DescriptorParser {

namespace {

using usb_decoding_detail::bitRun;
using usb_decoding_detail::flagRun;
using usb_decoding_detail::reservedRun;

constexpr DescriptorText configurationReference = DescriptorText::fixed("USB 2.0 §9.6.3");
constexpr DescriptorText otherSpeedReference = DescriptorText::fixed("USB 2.0 §9.6.4");
constexpr DescriptorText interfaceReference = DescriptorText::fixed("USB 2.0 §9.6.5");
constexpr DescriptorText associationReference = DescriptorText::fixed("USB 3.2 §9.6.4 / IAD ECN");
constexpr DescriptorText endpointReference = DescriptorText::fixed("USB 2.0 §9.6.6");

constexpr DescriptorText resetToZero = "Reserved (reset to 0).";
constexpr std::string_view middleDot = " · ";

constexpr std::array<std::string_view, 4> transferTypes{"Control", "Isochronous", "Bulk", "Interrupt"};
constexpr std::array<std::string_view, 4> synchronizationTypes{"No Synchronization", "Asynchronous", "Adaptive",
                                                               "Synchronous"};
constexpr std::array<std::string_view, 4> isochronousUsages{"Data endpoint", "Feedback endpoint",
                                                            "Implicit feedback data endpoint", "Reserved"};
constexpr std::array<std::string_view, 4> interruptUsages{"Periodic", "Notification", "Reserved", "Reserved"};

enum TransferTypeCode : std::uint64_t { control = 0, isochronous = 1, bulk = 2, interrupt = 3 };

// The name of the two-bit run at `lowBit` from one of the four-entry tables,
// with `ending`.
DescriptorText nameOfRun(const std::array<std::string_view, 4>& table, std::uint64_t value, std::int64_t lowBit,
                         std::string_view ending) {
  return usb_decoding_detail::formatText("{}{}", table[BitField::extract(value, lowBit, 2)], ending);
}


BitRuns configurationAttributeBits(std::uint64_t a) {
  return {
      reservedRun(a, "Reserved (set to 1)", 7, 1,
                  BitField::extract(a, 7, 1) != 0 ? DescriptorText("Set, as required.") : DescriptorText("Not set."),
                  1),
      flagRun(a, "Self-powered", 6, 1, "Self-powered.", "Bus-powered."),
      flagRun(a, "Remote Wakeup", 5, 1, "Supports remote wakeup.", "No remote wakeup."),
      reservedRun(a, "Reserved", 0, 5, resetToZero),
  };
}

// The runs of an endpoint address and of endpoint attributes depend on the
// byte alone: each is made once per byte value and shared.
const BitRuns& endpointAddressBits(std::uint64_t a) {
  static const auto* runs = [] {
    auto* table = new std::array<BitRuns, 256>;
    for (unsigned v = 0; v < 256; ++v) {
      (*table)[v] = {
          flagRun(v, "Direction", 7, 1, "IN (device to host).", "OUT (host to device)."),
          reservedRun(v, "Reserved", 4, 3, resetToZero),
          bitRun(v, "Endpoint Number", 0, 4,
                 usb_decoding_detail::formatText("Endpoint {}.", BitField::extract(v, 0, 4))),
      };
    }
    return table;
  }();
  return (*runs)[a & 0xFF];
}

BitRuns makeEndpointAttributeBits(std::uint64_t a) {
  std::vector<BitField> runs;
  runs.reserve(4);
  runs.push_back(bitRun(a, "Transfer Type", 0, 2, nameOfRun(transferTypes, a, 0, ".")));
  switch (a & 3) {
    case isochronous:
      runs.push_back(bitRun(a, "Synchronization Type", 2, 2, nameOfRun(synchronizationTypes, a, 2, ".")));
      runs.push_back(bitRun(a, "Usage Type", 4, 2, nameOfRun(isochronousUsages, a, 4, ".")));
      runs.push_back(reservedRun(a, "Reserved", 6, 2, resetToZero));
      break;
    case interrupt:
      runs.push_back(reservedRun(a, "Reserved (USB 2.0)", 2, 2, "Reserved for interrupt endpoints."));
      runs.push_back(bitRun(a, "Usage Type (USB 3.x)", 4, 2, nameOfRun(interruptUsages, a, 4, " (USB 3.2 only).")));
      runs.push_back(reservedRun(a, "Reserved", 6, 2, resetToZero));
      break;
    default:
      runs.push_back(reservedRun(a, "Reserved", 2, 6, "Reserved (reset to 0) for control and bulk endpoints."));
      break;
  }
  return runs;
}

const BitRuns& endpointAttributeBits(std::uint64_t a) {
  static const auto* runs = [] {
    auto* table = new std::array<BitRuns, 256>;
    for (unsigned v = 0; v < 256; ++v) (*table)[v] = makeEndpointAttributeBits(v);
    return table;
  }();
  return (*runs)[a & 0xFF];
}

// "<n> bytes."
DescriptorText bytesText(std::uint64_t n) {
  fmt::memory_buffer out;
  usb_decoding_detail::appendDecimal(out, n);
  usb_decoding_detail::append(out, " bytes.");
  return usb_decoding_detail::textOf(out);
}

BitRuns maxPacketSizeBits(std::uint64_t w) {
  static const std::array<DescriptorText, 4> additionalMeanings{
      "0 additional (high-speed isochronous / interrupt).",
      "1 additional (high-speed isochronous / interrupt).",
      "2 additional (high-speed isochronous / interrupt).",
      "Reserved value.",
  };
  return {
      reservedRun(w, "Reserved", 13, 3, resetToZero),
      bitRun(w, "Additional transactions per microframe", 11, 2, additionalMeanings[BitField::extract(w, 11, 2)]),
      bitRun(w, "Maximum Packet Size", 0, 11, bytesText(BitField::extract(w, 0, 11))),
  };
}

std::string maxPowerMeaning(std::uint64_t v, std::optional<bool> superSpeed) {
  if (!superSpeed) {
    return fmt::format("Maximum bus power: {} mA at USB 2.0 speeds, {} mA at SuperSpeed.", 2 * v, 8 * v);
  }
  if (*superSpeed) return fmt::format("Maximum bus power: {} mA (8 mA units, SuperSpeed).", 8 * v);
  return fmt::format("Maximum bus power: {} mA (2 mA units).", 2 * v);
}

std::string intervalText(std::uint64_t v, std::uint64_t transferType) {
  switch (transferType) {
    case isochronous: return fmt::format("Isochronous: service interval 2^({}-1) (micro)frames.", v);
    case bulk: return "Bulk: maximum NAK rate for high-speed OUT endpoints; otherwise ignored.";
    case interrupt:
      return fmt::format("Interrupt: {} ms at full/low speed, or 2^({}-1) microframes at high speed and above.", v,
                         v);
    default: return "Polling interval.";
  }
}

// The meaning of bInterval, made once per transfer type and byte value.
DescriptorText intervalMeaning(std::uint64_t v, std::optional<std::uint64_t> attributes) {
  using usb_decoding_detail::ByteTextTable;
  static const std::array<const ByteTextTable*, 4> tables{
      &ByteTextTable::make([](std::uint8_t b) { return intervalText(b, control); }),
      &ByteTextTable::make([](std::uint8_t b) { return intervalText(b, isochronous); }),
      &ByteTextTable::make([](std::uint8_t b) { return intervalText(b, bulk); }),
      &ByteTextTable::make([](std::uint8_t b) { return intervalText(b, interrupt); }),
  };
  return (*tables[attributes ? *attributes & 3 : std::uint64_t{control}])[static_cast<std::uint8_t>(v)];
}

DescriptorText endpointCountMeaning(std::uint64_t v) {
  static const auto& texts = usb_decoding_detail::ByteTextTable::make(
      [](std::uint8_t b) { return countedText(b, "endpoint", "endpoints") + " besides endpoint 0."; });
  return texts[static_cast<std::uint8_t>(v)];
}

DescriptorText classNameOf(std::uint64_t code) {
  return usb_decoding_detail::classNameText(static_cast<std::uint8_t>(code));
}

// Appends the decimal value, or "?" when it is missing.
void appendOrQuestionMark(fmt::memory_buffer& out, std::optional<std::uint64_t> value) {
  if (value) {
    usb_decoding_detail::appendDecimal(out, *value);
  } else {
    out.push_back('?');
  }
}

// The decimal value, or "?" when it is missing.
std::string orQuestionMark(std::optional<std::uint64_t> value) {
  return value ? fmt::format("{}", *value) : std::string("?");
}

}  // namespace

std::string transferTypeName(std::uint64_t attributes) { return std::string(transferTypes[attributes & 3]); }

ParsedDescriptor decodeConfiguration(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                                     bool isOtherSpeed, std::optional<bool> superSpeed) {
  DescriptorBuilder b(reader, offset, length, isOtherSpeed ? otherSpeedReference : configurationReference);
  b.addHeader(9, false, std::nullopt);

  b.addField("wTotalLength", 2, 2, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Total bytes of this configuration and everything under it: {}.", v);
  });
  b.addField("bNumInterfaces", 4, 1, FieldDisplay::decimal, DescriptorText());
  const auto value = b.addField("bConfigurationValue", 5, 1, FieldDisplay::decimal, [](std::uint64_t v) {
    return fmt::format("Value for SET_CONFIGURATION: {}.", v);
  });
  b.addStringIndex("iConfiguration", 6);
  if (const auto attributes = b.addField("bmAttributes", 7, 1, FieldDisplay::hex, DescriptorText())) {
    b.attachBits(configurationAttributeBits(*attributes));
  }
  b.addField("bMaxPower", 8, 1, FieldDisplay::decimal,
             [superSpeed](std::uint64_t v) { return maxPowerMeaning(v, superSpeed); });

  return b.finish(isOtherSpeed ? DescriptorKind::otherSpeedConfiguration : DescriptorKind::configuration,
                  isOtherSpeed ? "Other Speed Configuration Descriptor" : "Configuration Descriptor",
                  "Configuration " + orQuestionMark(value));
}

ParsedDescriptor decodeInterface(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, interfaceReference);
  b.addHeader(9, false, std::nullopt);

  const auto number = b.addField("bInterfaceNumber", 2, 1, FieldDisplay::decimal, DescriptorText());
  const auto alternate = b.addField("bAlternateSetting", 3, 1, FieldDisplay::decimal, DescriptorText());
  if (b.addField("bNumEndpoints", 4, 1, FieldDisplay::decimal, DescriptorText())) {
    b.fields.back().meaning = endpointCountMeaning(*b.fields.back().rawValue);
  }
  const auto interfaceClass = b.addClassTriple("bInterface", 5);
  const auto subclass = b.read(6, 1);
  const auto protocol = b.read(7, 1);
  b.addStringIndex("iInterface", 8);

  fmt::memory_buffer summary;
  usb_decoding_detail::append(summary, "Interface ");
  appendOrQuestionMark(summary, number);
  if (alternate && *alternate != 0) fmt::format_to(std::back_inserter(summary), " alt {}", *alternate);
  if (interfaceClass) {
    usb_decoding_detail::append(summary, middleDot);
    usb_decoding_detail::append(summary, classNameOf(*interfaceClass));
  }
  if (interfaceClass && subclass && protocol) {
    const InterfaceCodes codes{*interfaceClass, static_cast<std::uint8_t>(*subclass),
                               static_cast<std::uint8_t>(*protocol)};
    const std::size_t before = summary.size();
    usb_decoding_detail::append(summary, middleDot);
    if (!usb_decoding_detail::appendInterfaceLabel(summary, codes)) summary.resize(before);
  }
  return b.finish(DescriptorKind::interface, "Interface Descriptor", usb_decoding_detail::textOf(summary));
}

ParsedDescriptor decodeInterfaceAssociation(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  DescriptorBuilder b(reader, offset, length, associationReference);
  b.addHeader(8, false, std::nullopt);

  const auto first = b.addField("bFirstInterface", 2, 1, FieldDisplay::decimal, DescriptorText());
  const auto count = b.addField("bInterfaceCount", 3, 1, FieldDisplay::decimal, DescriptorText());
  const auto functionClass = b.addClassTriple("bFunction", 4);
  b.addStringIndex("iFunction", 7);

  fmt::memory_buffer summary;
  usb_decoding_detail::append(summary, "Interfaces ");
  appendOrQuestionMark(summary, first);
  if (first && count && *count > 1) {
    usb_decoding_detail::append(summary, "…");
    usb_decoding_detail::appendDecimal(summary, *first + *count - 1);
  }
  if (functionClass) {
    usb_decoding_detail::append(summary, middleDot);
    usb_decoding_detail::append(summary, classNameOf(*functionClass));
  }
  return b.finish(DescriptorKind::interfaceAssociation, "Interface Association Descriptor",
                  usb_decoding_detail::textOf(summary));
}

namespace {

// The endpoint descriptor of USB 2.0, and the 9-byte form USB Audio 1.0 and
// MIDI 1.0 define for their interfaces (bRefresh and bSynchAddress after
// bInterval), which a 7-byte descriptor may stand in for there.
ParsedDescriptor endpointDescriptor(const ByteReader& reader, std::int64_t offset, std::int64_t length,
                                    bool audio) {
  DescriptorBuilder b(reader, offset, length, endpointReference);
  const bool audioForm = audio && b.read(0, 1).value_or(0) >= 9;
  b.addHeader(audioForm ? 9 : 7, false, 7);

  const auto address = b.addField("bEndpointAddress", 2, 1, FieldDisplay::hex, DescriptorText());
  if (address) b.attachBits(endpointAddressBits(*address));
  const auto attributes = b.addField("bmAttributes", 3, 1, FieldDisplay::hex, DescriptorText());
  if (attributes) b.attachBits(endpointAttributeBits(*attributes));
  const auto maxPacketSize = b.addField("wMaxPacketSize", 4, 2, FieldDisplay::decimal, DescriptorText());
  if (maxPacketSize) {
    fmt::memory_buffer shown;
    usb_decoding_detail::appendDecimal(shown, *maxPacketSize & 0x7FF);
    usb_decoding_detail::append(shown, " bytes (");
    usb_decoding_detail::appendHex(shown, *maxPacketSize, 4);
    shown.push_back(')');
    b.fields.back().display = usb_decoding_detail::textOf(shown);
    b.attachBits(maxPacketSizeBits(*maxPacketSize));
  }
  const auto interval = b.addField("bInterval", 6, 1, FieldDisplay::decimal, DescriptorText());
  if (interval) b.fields.back().meaning = intervalMeaning(*interval, attributes);

  if (audioForm) {
    b.addField("bRefresh", 7, 1, FieldDisplay::decimal, [](std::uint64_t v) -> DescriptorText {
      if (v == 0) return "No synchronization feedback.";
      if (v > 9) return usb_decoding_detail::formatText("Synchronization feedback every 2^{} ms.", v);
      return usb_decoding_detail::formatText("Synchronization feedback every 2^{} = {} ms.", v, 1U << v);
    });
    b.addField("bSynchAddress", 8, 1, FieldDisplay::hex, [](std::uint64_t v) -> DescriptorText {
      if (v == 0) return "No synchronization endpoint.";
      return usb_decoding_detail::formatText("Synchronization endpoint: EP {} {}.", v & 0x0F,
                                             (v & 0x80) != 0 ? "IN" : "OUT");
    });
  }

  if (attributes && (*attributes & 3) == isochronous && interval && (*interval < 1 || *interval > 16)) {
    b.raise(IssueSeverity::warning,
            fmt::format("bInterval for isochronous endpoints must be 1…16; it is {}.", *interval), 6, 1);
  }
  if (address && (*address & 0x0F) == 0) {
    b.raise(IssueSeverity::error, "Endpoint 0 must not have an endpoint descriptor.", 2, 1);
  }

  DescriptorText summary = "Endpoint";
  if (address) {
    // "EP <number> IN|OUT · <transfer type>"
    fmt::memory_buffer text;
    usb_decoding_detail::append(text, "EP ");
    usb_decoding_detail::appendDecimal(text, *address & 0x0F);
    usb_decoding_detail::append(text, (*address & 0x80) != 0 ? " IN" : " OUT");
    usb_decoding_detail::append(text, middleDot);
    usb_decoding_detail::append(text, attributes ? transferTypes[*attributes & 3] : std::string_view("?"));
    summary = usb_decoding_detail::textOf(text);
  }
  return b.finish(DescriptorKind::endpoint, "Endpoint Descriptor", std::move(summary));
}

}  // namespace

ParsedDescriptor decodeEndpoint(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  return endpointDescriptor(reader, offset, length, false);
}

ParsedDescriptor decodeAudioEndpoint(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  return endpointDescriptor(reader, offset, length, true);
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
                              fmt::format("bNumEndpoints is {} but {} follow.", *declared,
                                          countedText(static_cast<std::int64_t>(endpoints), "endpoint descriptor",
                                                      "endpoint descriptors")),
                              saturatingAdd(interface.offset, 4), 1, interfaceReference});
}

void closeConfiguration(ParsedDescriptor& configuration) {
  if (configuration.kind != DescriptorKind::configuration &&
      configuration.kind != DescriptorKind::otherSpeedConfiguration) {
    return;
  }
  const DescriptorText reference = configurationReference;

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

  // The distinct interface numbers of alternate setting 0.
  std::vector<std::uint64_t> interfaces;
  interfaces.reserve(configuration.children.size());
  for (const auto& child : configuration.children) {
    if (child.kind != DescriptorKind::interface || child.fieldValue("bAlternateSetting") != std::uint64_t{0}) continue;
    if (const auto number = child.fieldValue("bInterfaceNumber")) interfaces.push_back(*number);
  }
  std::sort(interfaces.begin(), interfaces.end());
  interfaces.erase(std::unique(interfaces.begin(), interfaces.end()), interfaces.end());
  const auto declared = configuration.fieldValue("bNumInterfaces");
  if (declared && *declared != interfaces.size()) {
    configuration.issues.push_back({IssueSeverity::warning,
                                    fmt::format("bNumInterfaces is {} but {} (alternate setting 0) are described.",
                                                *declared,
                                                countedText(static_cast<std::int64_t>(interfaces.size()),
                                                            "interface", "interfaces")),
                                    saturatingAdd(configuration.offset, 4), 1, reference});
  }
}

}  // namespace pollwick::DescriptorParser
