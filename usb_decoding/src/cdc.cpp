#include "pollwick/usb_decoding/cdc.hpp"

#include <algorithm>
#include <iterator>

#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/dfu.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "bit_runs.hpp"
#include "code_table.hpp"
#include "texts.hpp"

namespace pollwick::CDC {

namespace {

using usb_decoding_detail::nameText;

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 9> requests{{
    {0x00, "SEND_ENCAPSULATED_COMMAND"},
    {0x01, "GET_ENCAPSULATED_RESPONSE"},
    {0x02, "SET_COMM_FEATURE"},
    {0x03, "GET_COMM_FEATURE"},
    {0x04, "CLEAR_COMM_FEATURE"},
    {0x20, "SET_LINE_CODING"},
    {0x21, "GET_LINE_CODING"},
    {0x22, "SET_CONTROL_LINE_STATE"},
    {0x23, "SEND_BREAK"},
}};

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 4> notifications{{
    {0x00, "NETWORK_CONNECTION"},
    {0x01, "RESPONSE_AVAILABLE"},
    {0x20, "SERIAL_STATE"},
    {0x2A, "CONNECTION_SPEED_CHANGE"},
}};

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 13> subclasses{{
    {0x01, "Direct Line Control Model"},
    {0x02, "Abstract Control Model"},
    {0x03, "Telephone Control Model"},
    {0x04, "Multi-Channel Control Model"},
    {0x05, "CAPI Control Model"},
    {0x06, "Ethernet Networking Control Model"},
    {0x07, "ATM Networking Control Model"},
    {0x08, "Wireless Handset Control Model"},
    {0x09, "Device Management"},
    {0x0A, "Mobile Direct Line Model"},
    {0x0B, "OBEX"},
    {0x0C, "Ethernet Emulation Model"},
    {0x0D, "Network Control Model"},
}};

constexpr std::array<std::pair<std::uint8_t, std::string_view>, 29> functionalSubtypes{{
    {0x00, "Header"},
    {0x01, "Call Management"},
    {0x02, "Abstract Control Management"},
    {0x03, "Direct Line Management"},
    {0x04, "Telephone Ringer"},
    {0x05, "Telephone Call and Line State Reporting Capabilities"},
    {0x06, "Union"},
    {0x07, "Country Selection"},
    {0x08, "Telephone Operational Modes"},
    {0x09, "USB Terminal"},
    {0x0A, "Network Channel Terminal"},
    {0x0B, "Protocol Unit"},
    {0x0C, "Extension Unit"},
    {0x0D, "Multi-Channel Management"},
    {0x0E, "CAPI Control Management"},
    {0x0F, "Ethernet Networking"},
    {0x10, "ATM Networking"},
    {0x11, "Wireless Handset Control Model"},
    {0x12, "Mobile Direct Line Model"},
    {0x13, "MDLM Detail"},
    {0x14, "Device Management Model"},
    {0x15, "OBEX"},
    {0x16, "Command Set"},
    {0x17, "Command Set Detail"},
    {0x18, "Telephone Control Model"},
    {0x19, "OBEX Service Identifier"},
    {0x1A, "NCM"},
    {0x1B, "MBIM"},
    {0x1C, "MBIM Extended"},
}};

constexpr std::array<std::string_view, 4> acmCapabilities{
    "Set/Clear/Get_Comm_Feature",
    "Set/Get_Line_Coding, Set_Control_Line_State, Serial_State",
    "Send_Break",
    "Network_Connection",
};

constexpr std::array<SerialState::Bit, 7> serialStateBits{{
    {0, "bRxCarrier", "DCD: carrier detected"},
    {1, "bTxCarrier", "DSR: data set ready"},
    {2, "bBreak", "Break detected"},
    {3, "bRingSignal", "Ring signal detected"},
    {4, "bFraming", "Framing error"},
    {5, "bParity", "Parity error"},
    {6, "bOverRun", "Received data overrun"},
}};

bool isAllowedDataBits(std::uint8_t dataBits) {
  return dataBits == 5 || dataBits == 6 || dataBits == 7 || dataBits == 8 || dataBits == 16;
}

}  // namespace

std::optional<std::string> requestName(std::uint8_t bRequest) { return nameText(requests, bRequest); }

std::optional<std::string> notificationName(std::uint8_t bNotification) {
  return nameText(notifications, bNotification);
}

std::optional<std::string> subclassName(std::uint8_t subclass) { return nameText(subclasses, subclass); }

std::optional<std::string> functionalSubtypeName(std::uint8_t subtype) {
  return nameText(functionalSubtypes, subtype);
}

std::vector<std::string> acmCapabilityNames(std::uint8_t bmCapabilities) {
  std::vector<std::string> names;
  for (std::size_t bit = 0; bit < acmCapabilities.size(); ++bit) {
    if (bmCapabilities & (1u << bit)) names.emplace_back(acmCapabilities[bit]);
  }
  return names;
}

// Line coding ---------------------------------------------------------------

std::optional<LineCoding> LineCoding::fromBytes(ByteSpan bytes) {
  if (bytes.size() < wireSize) return std::nullopt;
  LineCoding coding;
  coding.dteRate = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                   (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  coding.charFormat = bytes[4];
  coding.parityType = bytes[5];
  coding.dataBits = bytes[6];
  return coding;
}

std::array<std::uint8_t, LineCoding::wireSize> LineCoding::bytes() const {
  return {static_cast<std::uint8_t>(dteRate & 0xFF),
          static_cast<std::uint8_t>((dteRate >> 8) & 0xFF),
          static_cast<std::uint8_t>((dteRate >> 16) & 0xFF),
          static_cast<std::uint8_t>((dteRate >> 24) & 0xFF),
          charFormat,
          parityType,
          dataBits};
}

std::string LineCoding::stopBitsText() const {
  switch (charFormat) {
    case 0: return "1 stop bit";
    case 1: return "1.5 stop bits";
    case 2: return "2 stop bits";
    default: return fmt::format("Reserved ({})", charFormat);
  }
}

std::string LineCoding::parityText() const {
  switch (parityType) {
    case 0: return "None";
    case 1: return "Odd";
    case 2: return "Even";
    case 3: return "Mark";
    case 4: return "Space";
    default: return fmt::format("Reserved ({})", parityType);
  }
}

std::string LineCoding::dataBitsText() const {
  if (isAllowedDataBits(dataBits)) return fmt::format("{} data bits", dataBits);
  return fmt::format("Invalid ({}; PSTN 1.2 allows 5, 6, 7, 8 or 16)", dataBits);
}

bool LineCoding::isValid() const { return charFormat <= 2 && parityType <= 4 && isAllowedDataBits(dataBits); }

std::string LineCoding::summary() const {
  static constexpr std::array<std::string_view, 5> parityLetters{"N", "O", "E", "M", "S"};
  static constexpr std::array<std::string_view, 3> stopBits{"1", "1.5", "2"};
  const std::string data = isAllowedDataBits(dataBits) ? fmt::format("{}", dataBits) : std::string("?");
  const std::string_view parity = parityType < parityLetters.size() ? parityLetters[parityType] : "?";
  const std::string_view stop = charFormat < stopBits.size() ? stopBits[charFormat] : "?";
  return fmt::format("{} {}{}{}", dteRate, data, parity, stop);
}

nlohmann::json LineCoding::toJSON() const {
  return nlohmann::json{
      {"dteRate", dteRate}, {"charFormat", charFormat}, {"parityType", parityType}, {"dataBits", dataBits}};
}

LineCoding LineCoding::fromJSON(const json::In& in) {
  LineCoding coding;
  coding.dteRate = in["dteRate"].integer<std::uint32_t>();
  coding.charFormat = in["charFormat"].integer<std::uint8_t>();
  coding.parityType = in["parityType"].integer<std::uint8_t>();
  coding.dataBits = in["dataBits"].integer<std::uint8_t>();
  return coding;
}

// Control line state ----------------------------------------------------------

ControlLineState ControlLineState::fromWValue(std::uint16_t wValue) {
  return {(wValue & 0x0001) != 0, (wValue & 0x0002) != 0, static_cast<std::uint16_t>(wValue & 0xFFFC)};
}

std::string ControlLineState::summary() const {
  return fmt::format("DTR {}, RTS {}", dtr ? "on" : "off", rts ? "on" : "off");
}

nlohmann::json ControlLineState::toJSON() const {
  return nlohmann::json{{"dtr", dtr}, {"rts", rts}, {"reservedBits", reservedBits}};
}

ControlLineState ControlLineState::fromJSON(const json::In& in) {
  ControlLineState state;
  state.dtr = in["dtr"].boolean();
  state.rts = in["rts"].boolean();
  state.reservedBits = in["reservedBits"].integer<std::uint16_t>();
  return state;
}

// Serial state ------------------------------------------------------------------

std::span<const SerialState::Bit> SerialState::bits() { return serialStateBits; }

std::vector<std::string> SerialState::setBitNames() const {
  std::vector<std::string> names;
  for (const Bit& entry : bits()) {
    if (entry.bit < 0 || entry.bit >= 16) continue;
    if (raw & (1u << entry.bit)) names.emplace_back(entry.name);
  }
  return names;
}

std::string SerialState::summary() const {
  const std::vector<std::string> names = setBitNames();
  if (names.empty()) return "No state bits set";
  return fmt::format("{}", fmt::join(names, ", "));
}

nlohmann::json SerialState::toJSON() const { return nlohmann::json{{"raw", raw}}; }

SerialState SerialState::fromJSON(const json::In& in) {
  SerialState state;
  state.raw = in["raw"].integer<std::uint16_t>();
  return state;
}

}  // namespace pollwick::CDC

namespace pollwick::DescriptorParser {

namespace {

using usb_decoding_detail::flagRun;
using usb_decoding_detail::reservedRun;

constexpr DescriptorText functionalReference = DescriptorText::fixed("CDC 1.2 §5.2.3");

using usb_decoding_detail::ByteTextTable;

// bLength is one byte, so no real descriptor has more than 255 available
// bytes; a larger length given by a direct caller is treated as 255 where it
// would decide how many fields to list.
constexpr std::int64_t largestDescriptorLength = 255;

std::string lowerCased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

void raiseTooShort(DescriptorBuilder& builder, std::string_view what, std::int64_t n, DescriptorText reference) {
  builder.raise(IssueSeverity::error, fmt::format("The {}; bLength is {}.", what, n), 0, 1, std::move(reference));
}

DescriptorText decodeHeader(DescriptorBuilder& b) {
  const std::int64_t n = b.length;
  if (n < 5) raiseTooShort(b, "Header Functional Descriptor is 5 bytes", n, "CDC 1.2 §5.2.3.1");
  const auto release = b.addField(
      "bcdCDC", 3, 2, "BCD",
      [](std::uint64_t v) { return USBCodes::bcdVersion(static_cast<std::uint16_t>(v)); },
      [](std::uint64_t v) {
        return usb_decoding_detail::formatText("CDC specification release {}.",
                                               USBCodes::bcdVersion(static_cast<std::uint16_t>(v)));
      });
  if (n > 5) b.addRawBytes("Extra Bytes", 5, n - 5, "Beyond the 5 bytes CDC 1.2 defines. Not decoded.");
  if (release) {
    return usb_decoding_detail::formatText("Header · CDC {}", USBCodes::bcdVersion(static_cast<std::uint16_t>(*release)));
  }
  return "Header";
}

DescriptorText decodeCallManagement(DescriptorBuilder& b) {
  const std::int64_t n = b.length;
  if (n < 5) raiseTooShort(b, "Call Management Functional Descriptor is 5 bytes", n, "PSTN 1.2 §5.3.1");
  if (const auto caps = b.addField("bmCapabilities", 3, 1, FieldDisplay::hex,
                                   "Call management capabilities (PSTN 1.2 Table 3).")) {
    b.attachBits({
        flagRun(*caps, "D0 Call management", 0, 1, "Device handles call management itself.",
               "Device doesn't handle call management itself."),
        flagRun(*caps, "D1 Over Data Class", 1, 1, "Call management commands may go over a Data Class interface.",
               "Call management only over the Communications Class interface."),
        reservedRun(*caps, "D7..2", 2, 6, "Reserved."),
    });
  }
  const auto dataInterface = b.addField("bDataInterface", 4, 1, FieldDisplay::decimal, DescriptorText());
  if (dataInterface) {
    static const auto& meanings = ByteTextTable::make([](std::uint8_t v) {
      return fmt::format("Interface {} is the optional Data Class interface for call management.", v);
    });
    b.fields.back().meaning = meanings[static_cast<std::uint8_t>(*dataInterface)];
    return usb_decoding_detail::formatText("Call Management · data interface {}", *dataInterface);
  }
  return "Call Management";
}

// The meaning and runs of an ACM capabilities byte, made once per value.
struct ACMCapabilityTexts {
  std::array<std::string, 256> meanings;
  std::array<BitRuns, 256> runs;
};

const ACMCapabilityTexts& acmCapabilityTexts() {
  static const ACMCapabilityTexts* texts = [] {
    auto* t = new ACMCapabilityTexts;
    for (unsigned v = 0; v < 256; ++v) {
      const auto names = CDC::acmCapabilityNames(static_cast<std::uint8_t>(v));
      t->meanings[v] =
          names.empty() ? std::string("No optional requests supported.") : fmt::format("Supports {}.", fmt::join(names, "; "));
      t->runs[v] = {
          flagRun(v, "D0 Comm_Feature", 0, 1, "Set_Comm_Feature, Clear_Comm_Feature, Get_Comm_Feature supported.",
                 "Not supported."),
          flagRun(v, "D1 Line Coding", 1, 1,
                 "Set_Line_Coding, Set_Control_Line_State, Get_Line_Coding and Serial_State supported.",
                 "Not supported."),
          flagRun(v, "D2 Send_Break", 2, 1, "Send_Break supported.", "Not supported."),
          flagRun(v, "D3 Network_Connection", 3, 1, "Network_Connection notification supported.", "Not supported."),
          reservedRun(v, "D7..4", 4, 4, "Reserved."),
      };
    }
    return t;
  }();
  return *texts;
}

DescriptorText decodeAbstractControlManagement(DescriptorBuilder& b) {
  const std::int64_t n = b.length;
  if (n < 4) {
    raiseTooShort(b, "Abstract Control Management Functional Descriptor is 4 bytes", n, "PSTN 1.2 §5.3.2");
  }
  const auto caps = b.addField("bmCapabilities", 3, 1, FieldDisplay::hex, DescriptorText());
  if (!caps) return "Abstract Control Management";
  const ACMCapabilityTexts& texts = acmCapabilityTexts();
  b.fields.back().meaning = DescriptorText::fixed(texts.meanings[*caps & 0xFF]);
  b.attachBits(texts.runs[*caps & 0xFF]);
  fmt::memory_buffer summary;
  usb_decoding_detail::append(summary, "Abstract Control Management · ");
  usb_decoding_detail::appendHex(summary, *caps, 2);
  return usb_decoding_detail::textOf(summary);
}

DescriptorText decodeUnion(DescriptorBuilder& b) {
  const std::int64_t n = b.length;
  if (n < 5) {
    raiseTooShort(b, "Union Functional Descriptor needs at least 5 bytes (one subordinate interface)", n,
                  "CDC 1.2 §5.2.3.2");
  }
  static const auto& controlMeanings = ByteTextTable::make(
      [](std::uint8_t v) { return fmt::format("Interface {} is the controlling interface of the union.", v); });
  static const auto& memberMeanings =
      ByteTextTable::make([](std::uint8_t v) { return fmt::format("Interface {} belongs to the union.", v); });
  const auto control = b.addField("bControlInterface", 3, 1, FieldDisplay::decimal, DescriptorText());
  if (control) b.fields.back().meaning = controlMeanings[static_cast<std::uint8_t>(*control)];
  fmt::memory_buffer summary;
  usb_decoding_detail::append(summary, "Union · control ");
  if (control) {
    fmt::format_to(std::back_inserter(summary), "{}", *control);
  } else {
    summary.push_back('?');
  }
  bool first = true;
  const std::int64_t end = std::min(n, largestDescriptorLength);
  for (std::int64_t r = 4; r < end; ++r) {
    const auto value = b.addField(usb_decoding_detail::formatText("bSubordinateInterface{}", r - 4), r, 1,
                                  FieldDisplay::decimal, DescriptorText());
    if (!value) continue;
    b.fields.back().meaning = memberMeanings[static_cast<std::uint8_t>(*value)];
    fmt::format_to(std::back_inserter(summary), "{}{}", first ? ", subordinate " : ", ", *value);
    first = false;
  }
  return usb_decoding_detail::textOf(summary);
}

}  // namespace

std::optional<InterfaceCodes> interfaceCodes(const ParsedDescriptor& descriptor) {
  if (descriptor.kind != DescriptorKind::interface) return std::nullopt;
  const auto interfaceClass = descriptor.fieldValue("bInterfaceClass");
  const auto subclass = descriptor.fieldValue("bInterfaceSubClass");
  const auto protocol = descriptor.fieldValue("bInterfaceProtocol");
  if (!interfaceClass || !subclass || !protocol) return std::nullopt;
  if (*interfaceClass > 0xFF || *subclass > 0xFF || *protocol > 0xFF) return std::nullopt;
  return InterfaceCodes{static_cast<std::uint8_t>(*interfaceClass), static_cast<std::uint8_t>(*subclass),
                        static_cast<std::uint8_t>(*protocol)};
}

std::optional<std::string> interfaceLabel(const InterfaceCodes& codes) {
  if (codes.interfaceClass == CDC::communicationsClass) {
    if (auto name = CDC::subclassName(codes.interfaceSubClass)) return "CDC " + *name;
    return std::nullopt;
  }
  if (codes.interfaceClass == DFU::interfaceClass && codes.interfaceSubClass == DFU::interfaceSubclass) {
    if (auto name = DFU::protocolName(codes.interfaceProtocol)) return "DFU " + lowerCased(*name);
    return fmt::format("DFU protocol {}", codes.interfaceProtocol);
  }
  return std::nullopt;
}

ParsedDescriptor decodeCDCFunctional(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  // Texts by subtype, made once: the meaning of the subtype byte and the
  // descriptor's title.
  static const auto& subtypeMeanings = ByteTextTable::make([](std::uint8_t v) {
    if (auto name = CDC::functionalSubtypeName(v)) return *name + " Functional Descriptor (CDC 1.2 Table 13).";
    return std::string("Unknown subtype; not in CDC 1.2 Table 13.");
  });
  static const auto& titles = ByteTextTable::make([](std::uint8_t v) {
    if (auto name = CDC::functionalSubtypeName(v)) return "CDC " + *name + " Functional Descriptor";
    return std::string("CDC Functional Descriptor");
  });

  DescriptorBuilder b(reader, offset, length, functionalReference);
  b.addHeader(3, true, 3);

  const auto subtype = b.addField("bDescriptorSubtype", 2, 1, FieldDisplay::hex, DescriptorText());
  if (!subtype) return b.finish(DescriptorKind::classSpecificInterface, "CDC Functional Descriptor", "CDC");
  const auto code = static_cast<std::uint8_t>(*subtype);
  b.fields.back().meaning = subtypeMeanings[code];

  DescriptorText summary;
  switch (*subtype) {
    case 0x00: summary = decodeHeader(b); break;
    case 0x01: summary = decodeCallManagement(b); break;
    case 0x02: summary = decodeAbstractControlManagement(b); break;
    case 0x06: summary = decodeUnion(b); break;
    default: {
      const auto name = CDC::functionalSubtypeName(code);
      summary = name ? DescriptorText(*name) : DescriptorText("Unknown subtype " + Hex::prefixed(*subtype, 2));
      if (b.length > 3) {
        b.addRawBytes("Function-Specific Data", 3, b.length - 3,
                      "This subtype isn't decoded by Pollwick. Shown as raw bytes.");
      }
      break;
    }
  }
  return b.finish(DescriptorKind::classSpecificInterface, titles[code], std::move(summary));
}

}  // namespace pollwick::DescriptorParser

namespace pollwick::usb_decoding_detail {

bool appendInterfaceLabel(fmt::memory_buffer& out, const DescriptorParser::InterfaceCodes& codes) {
  if (codes.interfaceClass == CDC::communicationsClass) {
    const auto name = lookUp(CDC::subclasses, codes.interfaceSubClass);
    if (!name) return false;
    append(out, "CDC ");
    append(out, *name);
    return true;
  }
  const auto label = DescriptorParser::interfaceLabel(codes);
  if (label) append(out, *label);
  return label.has_value();
}

}  // namespace pollwick::usb_decoding_detail
