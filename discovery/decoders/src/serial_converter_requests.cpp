// The vendor requests of FTDI and Silicon Labs CP210x converter chips.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pollwick/discovery_decoders/serial_decoder.hpp"

#include "class_decoder_rows.hpp"

namespace pollwick::SerialDecoder {

namespace serial_converter_detail {

using class_decoder_rows::payloadRow;

constexpr std::string_view ftdiBasis =
    "FTDI request names and fields from libftdi and Linux ftdi_sio.h (public open-source drivers; FTDI hasn't "
    "published a request specification)";
constexpr std::string_view cp210xBasis = "Silicon Labs AN571, CP210x Virtual COM Interface Specification";

constexpr std::array<std::string_view, 8> parityNames{"None", "Odd", "Even", "Mark", "Space", "Reserved", "Reserved",
                                                      "Reserved"};

enum class Chip { ftdi, cp210x };

ClassDecoding named(const TransferEvent& event, const SetupPacket& setup, Chip chip, const std::string& name) {
  ClassDecoding d;
  d.eventID = event.id;
  d.proto = ClassDecoding::Kind::serialConverter;
  const bool ftdi = chip == Chip::ftdi;
  d.title = (ftdi ? "FTDI " : "CP210x ") + name;
  d.summary = name;
  d.basis = ClassDecoding::Basis::vendorDocument(std::string(ftdi ? ftdiBasis : cp210xBasis));
  d.reference = ftdi ? "libftdi / ftdi_sio.h" : "AN571";
  const int port = setup.wIndex & 0xFF;
  d.fields = ClassDecoding::setupFields(
      name, "", "", "", ftdi ? fmt::format("Port index {} (0 or 1 = first port)", port) : fmt::format("Interface {}", port),
      setup);
  return d;
}

ClassDecoding::Field& row(ClassDecoding& d, std::string_view name) {
  for (ClassDecoding::Field& f : d.fields) {
    if (f.name == name && f.location == ClassDecoding::Location::setup) return f;
  }
  return d.fields.front();  // unreachable: every decoding starts with the five setup rows
}

// "DTR on, RTS off" from the enable bits 8/9 and the values 0/1; empty when
// neither line is enabled.
std::string modemLines(std::uint16_t wValue) {
  std::vector<std::string_view> parts;
  if ((wValue & 0x0100) != 0) parts.push_back((wValue & 0x0001) != 0 ? "DTR on" : "DTR off");
  if ((wValue & 0x0200) != 0) parts.push_back((wValue & 0x0002) != 0 ? "RTS on" : "RTS off");
  return fmt::format("{}", fmt::join(parts, ", "));
}

const Bytes* capturedBytes(const TransferEvent& event) {
  const CapturedPayload* captured = event.payload.capturedPayload();
  return captured != nullptr ? &captured->bytes : nullptr;
}

void ftdiDetails(ClassDecoding& d, const TransferEvent& event, const SetupPacket& setup, const std::string& name) {
  const std::uint16_t v = setup.wValue;
  const Bytes* bytes = capturedBytes(event);
  switch (setup.bRequest) {
    case 0x00: {
      std::string text;
      switch (v) {
        case 0: text = "reset"; break;
        case 1: text = "purge receive buffer"; break;
        case 2: text = "purge transmit buffer"; break;
        default: text = fmt::format("value {}", v); break;
      }
      row(d, "wValue").meaning = text;
      d.summary = name + ": " + text;
      break;
    }
    case 0x01: {
      const std::string lines = modemLines(v);
      row(d, "wValue").meaning = (lines.empty() ? std::string("No line changed") : lines) +
                                 " (bit 8/9 enable DTR/RTS, bit 0/1 value)";
      d.summary = name + ": " + (lines.empty() ? std::string("no change") : lines);
      break;
    }
    case 0x02: {
      std::vector<std::string_view> modes;
      const int handshake = setup.wIndex >> 8;
      if ((handshake & 0x01) != 0) modes.push_back("RTS/CTS");
      if ((handshake & 0x02) != 0) modes.push_back("DTR/DSR");
      if ((handshake & 0x04) != 0) modes.push_back("XON/XOFF");
      const std::string list = modes.empty() ? std::string("none") : fmt::format("{}", fmt::join(modes, ", "));
      row(d, "wIndex").meaning = "Flow control: " + list + "; low byte is the port";
      d.summary = name + ": " + list;
      break;
    }
    case 0x03:
      row(d, "wValue").meaning = "Baud rate divisor (encoding depends on the chip; Pollwick doesn't convert it to a rate)";
      break;
    case 0x04: {
      static constexpr std::array<std::string_view, 8> stops{"1",        "1.5",      "2",        "Reserved",
                                                             "Reserved", "Reserved", "Reserved", "Reserved"};
      const int dataBits = v & 0xFF;
      const std::string_view parity = parityNames[(v >> 8) & 0x07];
      const std::string_view stop = stops[(v >> 11) & 0x07];
      const bool breakOn = (v & 0x4000) != 0;
      row(d, "wValue").meaning = fmt::format("{} data bits, parity {}, {} {}{}", dataBits, parity, stop,
                                             stop == "1" ? "stop bit" : "stop bits", breakOn ? ", break on" : "");
      d.summary = fmt::format("{}: {} bits, {}, {} stop{}", name, dataBits, parity, stop, breakOn ? ", break" : "");
      break;
    }
    case 0x05:
      if (bytes != nullptr && !bytes->empty()) {
        d.fields.push_back(payloadRow("Modem status", fmt::format("0x{:02X}", bytes->front()),
                                      ftdiModemStatusText(bytes->front()), 0, 1));
      }
      break;
    case 0x09: {
      const std::string ms = fmt::format("{} ms", v & 0xFF);
      row(d, "wValue").meaning = "Latency timer " + ms;
      d.summary = name + ": " + ms;
      break;
    }
    case 0x0A:
      if (bytes != nullptr && !bytes->empty()) {
        d.fields.push_back(payloadRow("Latency", fmt::format("0x{:02X}", bytes->front()),
                                      fmt::format("{} ms", bytes->front()), 0, 1));
      }
      break;
    default: break;
  }
}

void cp210xDetails(ClassDecoding& d, const TransferEvent& event, const SetupPacket& setup, const std::string& name) {
  const std::uint16_t v = setup.wValue;
  const Bytes* bytes = capturedBytes(event);
  switch (setup.bRequest) {
    case 0x00:
      row(d, "wValue").meaning = v != 0 ? "Enable the UART" : "Disable the UART";
      d.summary = name + (v != 0 ? ": enable" : ": disable");
      break;
    case 0x03: {
      const std::string text = cp210xLineControlText(v);
      row(d, "wValue").meaning = text;
      d.summary = name + ": " + text;
      break;
    }
    case 0x04:
      if (bytes != nullptr && bytes->size() >= 2) {
        const auto word = static_cast<std::uint16_t>((*bytes)[0] | ((*bytes)[1] << 8));
        d.fields.push_back(payloadRow("Line control", fmt::format("0x{:04X}", word), cp210xLineControlText(word), 0, 2));
      }
      break;
    case 0x05:
      row(d, "wValue").meaning = v != 0 ? "Break on" : "Break off";
      d.summary = name + (v != 0 ? ": on" : ": off");
      break;
    case 0x07: {
      const std::string lines = modemLines(v);
      row(d, "wValue").meaning =
          (lines.empty() ? std::string("No line changed") : lines) + " (bit 8/9 mask DTR/RTS, bit 0/1 value)";
      d.summary = name + ": " + (lines.empty() ? std::string("no change") : lines);
      break;
    }
    case 0x1D:
    case 0x1E:
      if (bytes == nullptr) {
        d.issues.emplace_back(class_decoder_rows::missingDataStage);
      } else if (bytes->size() < 4) {
        d.issues.push_back(fmt::format("The baud rate is 4 bytes; {} are present.", bytes->size()));
      } else {
        const std::uint32_t rate = static_cast<std::uint32_t>((*bytes)[0]) |
                                   (static_cast<std::uint32_t>((*bytes)[1]) << 8) |
                                   (static_cast<std::uint32_t>((*bytes)[2]) << 16) |
                                   (static_cast<std::uint32_t>((*bytes)[3]) << 24);
        d.fields.push_back(payloadRow("Baud rate", fmt::format("{}", rate), fmt::format("{} bits per second", rate), 0, 4));
        d.summary = fmt::format("{}: {}", name, rate);
      }
      break;
    default: break;
  }
}

}  // namespace serial_converter_detail

std::optional<std::string> ftdiRequestName(std::uint8_t bRequest) {
  switch (bRequest) {
    case 0x00: return "RESET";
    case 0x01: return "SET_MODEM_CTRL";
    case 0x02: return "SET_FLOW_CTRL";
    case 0x03: return "SET_BAUDRATE";
    case 0x04: return "SET_DATA";
    case 0x05: return "GET_MODEM_STATUS";
    case 0x06: return "SET_EVENT_CHAR";
    case 0x07: return "SET_ERROR_CHAR";
    case 0x09: return "SET_LATENCY_TIMER";
    case 0x0A: return "GET_LATENCY_TIMER";
    case 0x0B: return "SET_BITMODE";
    case 0x0C: return "READ_PINS";
    case 0x90: return "READ_EEPROM";
    case 0x91: return "WRITE_EEPROM";
    case 0x92: return "ERASE_EEPROM";
    default: return std::nullopt;
  }
}

std::string ftdiModemStatusText(std::uint8_t status) {
  std::vector<std::string_view> lines;
  if ((status & 0x10) != 0) lines.push_back("CTS");
  if ((status & 0x20) != 0) lines.push_back("DSR");
  if ((status & 0x40) != 0) lines.push_back("RI");
  if ((status & 0x80) != 0) lines.push_back("DCD");
  if (lines.empty()) return "No modem lines set";
  return fmt::format("{}", fmt::join(lines, ", "));
}

ClassDecoding decodeFTDIRequest(const TransferEvent& event, const SetupPacket& setup) {
  namespace d = serial_converter_detail;
  const std::optional<std::string> name = ftdiRequestName(setup.bRequest);
  if (!name) return class_decoder_rows::undocumentedVendorRequest(event, setup, "FTDI", "Vendor-defined");
  ClassDecoding out = d::named(event, setup, d::Chip::ftdi, *name);
  d::ftdiDetails(out, event, setup, *name);
  return out;
}

std::optional<std::string> cp210xRequestName(std::uint8_t bRequest) {
  static constexpr std::array<std::string_view, 0x1F> names{
      "IFC_ENABLE",    "SET_BAUDDIV", "GET_BAUDDIV",  "SET_LINE_CTL",  "GET_LINE_CTL",    "SET_BREAK",
      "IMM_CHAR",      "SET_MHS",     "GET_MDMSTS",   "SET_XON",       "SET_XOFF",        "SET_EVENTMASK",
      "GET_EVENTMASK", "SET_CHAR",    "GET_CHARS",    "GET_PROPS",     "GET_COMM_STATUS", "RESET",
      "PURGE",         "SET_FLOW",    "GET_FLOW",     "EMBED_EVENTS",  "GET_EVENTSTATE",  "",
      "",              "SET_CHARS",   "",             "",              "",                "GET_BAUDRATE",
      "SET_BAUDRATE"};
  if (bRequest == 0xFF) return "VENDOR_SPECIFIC";
  if (bRequest >= names.size() || names[bRequest].empty()) return std::nullopt;
  return std::string(names[bRequest]);
}

std::string cp210xLineControlText(std::uint16_t lineControl) {
  static constexpr std::array<std::string_view, 3> stops{"1", "1.5", "2"};
  const int stopBits = lineControl & 0x0F;
  const int parity = (lineControl >> 4) & 0x0F;
  const std::string_view stop = stopBits < 3 ? stops[stopBits] : std::string_view("reserved");
  return fmt::format("{} data bits, parity {}, {} {}", lineControl >> 8,
                     parity <= 4 ? serial_converter_detail::parityNames[parity] : std::string_view("Reserved"), stop,
                     stop == "1" ? "stop bit" : "stop bits");
}

ClassDecoding decodeCP210xRequest(const TransferEvent& event, const SetupPacket& setup) {
  namespace d = serial_converter_detail;
  const std::optional<std::string> name = cp210xRequestName(setup.bRequest);
  if (!name) return class_decoder_rows::undocumentedVendorRequest(event, setup, "CP210x", "Not in AN571");
  ClassDecoding out = d::named(event, setup, d::Chip::cp210x, *name);
  d::cp210xDetails(out, event, setup, *name);
  return out;
}

}  // namespace pollwick::SerialDecoder
