#pragma once

// What Pollwick knows about the USB Communications Device Class (CDC 1.2
// with its PSTN 1.2 subclass): names of class requests, notifications,
// communications subclasses and functional descriptor subtypes, and the
// three small records that travel in CDC requests and notifications. Pure
// functions, callable from any thread.
//
// Entry points for callers and fuzzers:
//   CDC::LineCoding::fromBytes(bytes)          any bytes; nothing below 7
//   CDC::ControlLineState::fromWValue(wValue)
//   CDC::SerialState{raw}
//   DescriptorParser::decodeCDCFunctional(ByteReader(bytes), offset, length)
//                                              any bytes, offset and length

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::CDC {

inline constexpr std::uint8_t communicationsClass = 0x02;           // Communications interface class
inline constexpr std::uint8_t dataClass = 0x0A;                     // Data interface class
inline constexpr std::uint8_t abstractControlModelSubclass = 0x02;  // Abstract Control Model
inline constexpr std::string_view specification = "CDC 1.2 / PSTN 1.2";

// Name tables: nothing for a code that is not listed.
std::optional<std::string> requestName(std::uint8_t bRequest);
std::optional<std::string> notificationName(std::uint8_t bNotification);
// bInterfaceSubClass of a communications interface (0x01 to 0x0D).
std::optional<std::string> subclassName(std::uint8_t subclass);
// bDescriptorSubtype of a functional descriptor (0x00 to 0x1C).
std::optional<std::string> functionalSubtypeName(std::uint8_t subtype);
// The names of the bits D0 to D3 that are set in an Abstract Control
// Management bmCapabilities, in bit order; D4 to D7 are ignored.
std::vector<std::string> acmCapabilityNames(std::uint8_t bmCapabilities);

// The line coding of SET_LINE_CODING / GET_LINE_CODING (7 bytes on the wire).
// Any values may be held; isValid() tells whether PSTN 1.2 allows them.
struct LineCoding {
  std::uint32_t dteRate = 0;    // dwDTERate, bits per second
  std::uint8_t charFormat = 0;  // stop bits: 0 = 1, 1 = 1.5, 2 = 2
  std::uint8_t parityType = 0;  // 0 none, 1 odd, 2 even, 3 mark, 4 space
  std::uint8_t dataBits = 0;    // 5, 6, 7, 8 or 16

  static constexpr std::size_t wireSize = 7;

  // Nothing for fewer than 7 bytes; bytes after the seventh are ignored.
  static std::optional<LineCoding> fromBytes(ByteSpan bytes);
  std::array<std::uint8_t, wireSize> bytes() const;

  std::string stopBitsText() const;  // "1 stop bit", ..., "Reserved (3)"
  std::string parityText() const;    // "None", ..., "Reserved (7)"
  std::string dataBitsText() const;  // "8 data bits", "Invalid (9; ...)"
  bool isValid() const;
  std::string summary() const;  // "115200 8N1", "?" for a value out of range

  nlohmann::json toJSON() const;
  static LineCoding fromJSON(const json::In& in);

  friend bool operator==(const LineCoding&, const LineCoding&) = default;
};

// The wValue of SET_CONTROL_LINE_STATE.
struct ControlLineState {
  bool dtr = false;                // bit 0
  bool rts = false;                // bit 1
  std::uint16_t reservedBits = 0;  // wValue & 0xFFFC, not shifted

  static ControlLineState fromWValue(std::uint16_t wValue);
  std::string summary() const;  // "DTR on, RTS off"

  nlohmann::json toJSON() const;
  static ControlLineState fromJSON(const json::In& in);

  friend bool operator==(const ControlLineState&, const ControlLineState&) = default;
};

// The 2-byte bitmap of a SERIAL_STATE notification.
struct SerialState {
  std::uint16_t raw = 0;

  struct Bit {
    int bit = 0;
    std::string_view name;
    std::string_view meaning;
  };
  // The seven named bits, bit 0 first.
  static std::span<const Bit> bits();

  std::vector<std::string> setBitNames() const;
  std::string summary() const;  // names joined with ", " or "No state bits set"

  nlohmann::json toJSON() const;
  static SerialState fromJSON(const json::In& in);

  friend bool operator==(const SerialState&, const SerialState&) = default;
};

}  // namespace pollwick::CDC

template <>
struct std::hash<pollwick::CDC::LineCoding> {
  std::size_t operator()(const pollwick::CDC::LineCoding& v) const noexcept {
    pollwick::Hasher h;
    h.add(v.dteRate);
    h.add(v.charFormat);
    h.add(v.parityType);
    h.add(v.dataBits);
    return h.value();
  }
};

template <>
struct std::hash<pollwick::CDC::ControlLineState> {
  std::size_t operator()(const pollwick::CDC::ControlLineState& v) const noexcept {
    pollwick::Hasher h;
    h.add(v.dtr ? 1 : 0);
    h.add(v.rts ? 1 : 0);
    h.add(v.reservedBits);
    return h.value();
  }
};

template <>
struct std::hash<pollwick::CDC::SerialState> {
  std::size_t operator()(const pollwick::CDC::SerialState& v) const noexcept {
    pollwick::Hasher h;
    h.add(v.raw);
    return h.value();
  }
};

// The CDC functional descriptors (class-specific interface descriptors,
// bDescriptorType 0x24, that follow a communications interface) and the
// interface facts the descriptor walker needs to route them.
namespace pollwick::DescriptorParser {

// bInterfaceClass, bInterfaceSubClass and bInterfaceProtocol of an interface.
struct InterfaceCodes {
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  friend bool operator==(const InterfaceCodes&, const InterfaceCodes&) = default;
};

// The codes of a decoded interface descriptor: nothing unless its kind is
// `interface` and its fields "bInterfaceClass", "bInterfaceSubClass" and
// "bInterfaceProtocol" all carry a raw value that fits in a byte.
std::optional<InterfaceCodes> interfaceCodes(const ParsedDescriptor& descriptor);

// A short label for a class an interface summary names: "CDC " + the
// communications subclass name for class 0x02 (nothing for an unnamed
// subclass), "DFU runtime", "DFU dfu mode" or "DFU protocol <n>" for class
// 0xFE subclass 0x01; nothing for any other class.
std::optional<std::string> interfaceLabel(const InterfaceCodes& codes);

// Decodes one CDC functional descriptor ("CDC 1.2 §5.2.3"): the header, the
// bDescriptorSubtype, and the fields of the Header, Call Management, Abstract
// Control Management and Union descriptors; every other subtype is shown as
// raw bytes. `reader` views the whole buffer, `offset` is the descriptor's
// first byte in it and `length` its available length (bLength, or fewer when
// the buffer ends first). Any offset and length are accepted: bytes that are
// not in the buffer are shown as missing. Never fails; the result has kind
// `classSpecificInterface` and no children.
ParsedDescriptor decodeCDCFunctional(const ByteReader& reader, std::int64_t offset, std::int64_t length);

}  // namespace pollwick::DescriptorParser
