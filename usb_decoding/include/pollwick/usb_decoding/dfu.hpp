#pragma once

// What Pollwick knows about the USB Device Firmware Upgrade class (DFU 1.1,
// with the DfuSe extension that devices announce as DFU version 1.1a): the
// class constants, the names of the interface protocols, class requests,
// status codes, states and DfuSe commands, the DFU_GETSTATUS reply and the
// DFU functional descriptor as records, and the decoder of the functional
// descriptor. Pure functions, callable from any thread.
//
// Entry points for callers and fuzzers:
//   DFU::Status::fromBytes(bytes)                nothing below 6 bytes
//   DFU::FunctionalDescriptor::fromBytes(bytes)  nothing below 7 bytes or a type other than 0x21
//   DescriptorParser::decodeDFUFunctional(ByteReader(bytes), offset, length)
//                                                any bytes, offset and length

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick::DFU {

inline constexpr std::uint8_t interfaceClass = 0xFE;             // Application Specific
inline constexpr std::uint8_t interfaceSubclass = 0x01;          // Device Firmware Upgrade
inline constexpr std::uint8_t functionalDescriptorType = 0x21;   // DFU functional descriptor
inline constexpr std::string_view specification = "DFU 1.1";

// Name tables: nothing for a code that is not listed.
// bInterfaceProtocol: 1 "Runtime", 2 "DFU mode".
std::optional<std::string> protocolName(std::uint8_t protocol);
// bRequest: "DFU_DETACH" (0) to "DFU_ABORT" (6).
std::optional<std::string> requestName(std::uint8_t bRequest);
// bStatus: "OK" (0x00) to "errSTALLEDPKT" (0x0F).
std::optional<std::string> knownStatusName(std::uint8_t bStatus);
// bState: "appIDLE" (0) to "dfuERROR" (10).
std::optional<std::string> knownStateName(std::uint8_t bState);
// The first byte of a DfuSe DFU_DNLOAD block 0: "Get Commands" (0x00), "Set
// Address Pointer" (0x21), "Erase" (0x41), "Read Unprotect" (0x92).
std::optional<std::string> dfuseCommandName(std::uint8_t command);

// Always a text: the status name, or "Undefined status 0x%02X".
std::string statusText(std::uint8_t bStatus);
// What a status means; "Not defined in DFU 1.1." above 0x0F.
std::string statusDescription(std::uint8_t bStatus);
// Always a text: the state name, or "Undefined state <n>".
std::string stateName(std::uint8_t bState);

// The 6-byte data stage of a DFU_GETSTATUS reply.
struct Status {
  std::uint8_t status = 0;          // bStatus
  std::uint32_t pollTimeoutMs = 0;  // bwPollTimeout, 24 bits on the wire
  std::uint8_t state = 0;           // bState
  std::uint8_t iString = 0;         // index of a status description string

  static constexpr std::size_t wireSize = 6;

  // Nothing for fewer than 6 bytes; bytes after the sixth are ignored.
  static std::optional<Status> fromBytes(ByteSpan bytes);
  // "OK, dfuIDLE, poll 100 ms".
  std::string summary() const;

  nlohmann::json toJSON() const;
  static Status fromJSON(const json::In& in);

  friend bool operator==(const Status&, const Status&) = default;
};

// The DFU functional descriptor: 7 bytes in DFU 1.0, 9 in DFU 1.1.
struct FunctionalDescriptor {
  std::uint8_t attributes = 0;              // bmAttributes
  std::uint16_t detachTimeoutMs = 0;        // wDetachTimeOut
  std::uint16_t transferSize = 0;           // wTransferSize, bytes per control-write block
  std::optional<std::uint16_t> dfuVersion;  // bcdDFUVersion; absent in a DFU 1.0 descriptor

  // From the descriptor's bytes starting at bLength: nothing for fewer than
  // 7 bytes or a bDescriptorType other than 0x21. The version is read only
  // when 9 bytes are given and bLength is at least 9; bytes after the ninth
  // are ignored.
  static std::optional<FunctionalDescriptor> fromBytes(ByteSpan bytes);

  bool canDownload() const { return (attributes & 0x01) != 0; }
  bool canUpload() const { return (attributes & 0x02) != 0; }
  bool isManifestationTolerant() const { return (attributes & 0x04) != 0; }
  bool willDetach() const { return (attributes & 0x08) != 0; }
  // DFU version 1.1a (0x011A): ST's DfuSe extension.
  bool isDfuSe() const { return dfuVersion == std::uint16_t{0x011A}; }

  nlohmann::json toJSON() const;
  static FunctionalDescriptor fromJSON(const json::In& in);

  friend bool operator==(const FunctionalDescriptor&, const FunctionalDescriptor&) = default;
};

}  // namespace pollwick::DFU

template <>
struct std::hash<pollwick::DFU::Status> {
  std::size_t operator()(const pollwick::DFU::Status& v) const noexcept {
    pollwick::Hasher h;
    h.add(v.status);
    h.add(v.pollTimeoutMs);
    h.add(v.state);
    h.add(v.iString);
    return h.value();
  }
};

template <>
struct std::hash<pollwick::DFU::FunctionalDescriptor> {
  std::size_t operator()(const pollwick::DFU::FunctionalDescriptor& v) const noexcept {
    pollwick::Hasher h;
    h.add(v.attributes);
    h.add(v.detachTimeoutMs);
    h.add(v.transferSize);
    h.add(v.dfuVersion.has_value() ? 1 : 0);
    h.add(v.dfuVersion.value_or(0));
    return h.value();
  }
};

namespace pollwick::DescriptorParser {

// Decodes a DFU functional descriptor (type 0x21 under an interface of class
// 0xFE, subclass 0x01; "DFU 1.1 §4.1.3"). `reader` views the whole buffer,
// `offset` is the descriptor's first byte in it and `length` its available
// length (bLength, or fewer when the buffer ends first). Never fails; the
// result has kind `classSpecificInterface` and no children.
ParsedDescriptor decodeDFUFunctional(const ByteReader& reader, std::int64_t offset, std::int64_t length);

}  // namespace pollwick::DescriptorParser
