#pragma once

// Decoders of the USB link-layer headers that capture tools put in front of
// each packet: USBPcap (Windows, link type 249), Linux usbmon (189, and 220
// for the memory-mapped 64-byte header) and USB on Darwin (266). Each looks
// at one packet alone and gives one submit-side or completion-side piece of a
// transfer. They hold no state and never fail: a packet they cannot use is
// refused with a reason.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/capture_files/container_parser.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// The link types with a USB decoder.
struct USBLinkType {
  static constexpr std::uint32_t usbLinux = 189;
  static constexpr std::uint32_t usbLinuxMemoryMapped = 220;
  static constexpr std::uint32_t usbPcap = 249;
  static constexpr std::uint32_t usbDarwin = 266;

  static constexpr bool isDecoded(std::uint32_t linkType) {
    return linkType == usbLinux || linkType == usbLinuxMemoryMapped || linkType == usbPcap || linkType == usbDarwin;
  }
};

// The transfer type code USBPcap and usbmon headers carry: isochronous 0,
// interrupt 1, control 2, bulk 3.
std::uint8_t hostTransferTypeCode(TransferType type);

// One half of a transfer as one packet shows it.
struct Fragment {
  // The transfer among the packets of one capture interface: "usbpcap:",
  // "usbmon:" or "darwin:" and the capture's own request identifier.
  std::string key;
  // The packet shows the transfer coming back from the host controller.
  bool isCompletion = false;
  // A submit piece that opens a new transfer.
  bool startsTransfer = false;
  // A completion piece that closes the transfer.
  bool isFinal = false;
  // The container's time (nanoseconds since the epoch), copied unchanged.
  std::optional<std::int64_t> timestamp;
  std::string deviceKey;
  std::string deviceLabel;
  // As the header gives it, bit 7 set for IN.
  std::optional<std::uint8_t> endpoint;
  std::optional<TransferType> transferType;
  std::optional<SetupPacket> setup;
  std::optional<std::int64_t> requested;
  std::optional<std::int64_t> actual;
  // The completion header holds no actual length: this piece's own payload
  // length (dataOriginal) stands for it.
  bool actualFromCompletionData = false;
  // The payload bytes present (fewer than dataOriginal when the capture cut
  // the packet).
  std::optional<Bytes> data;
  // The payload length before the snap length cut it; 0 without data.
  std::int64_t dataOriginal = 0;
  std::optional<CompletionStatus> status;
  std::optional<std::int64_t> statusCode;
  std::optional<std::string> statusText;

  bool operator==(const Fragment&) const = default;
};

// What decoding one packet gave.
struct DecodeOutcome {
  // Too short for the header it claims, an impossible header length, or a
  // control setup stage with fewer than 8 setup bytes.
  struct ShortHeader {
    bool operator==(const ShortHeader&) const = default;
  };
  // A record of the capture that is no data transfer.
  struct NotTransfer {
    bool operator==(const NotTransfer&) const = default;
  };

  std::variant<Fragment, ShortHeader, NotTransfer> value;

  static DecodeOutcome fragment(Fragment f) { return {std::move(f)}; }
  static DecodeOutcome shortHeader() { return {ShortHeader{}}; }
  static DecodeOutcome notTransfer() { return {NotTransfer{}}; }

  const Fragment* fragmentValue() const { return std::get_if<Fragment>(&value); }
  bool isShortHeader() const { return std::holds_alternative<ShortHeader>(value); }
  bool isNotTransfer() const { return std::holds_alternative<NotTransfer>(value); }

  bool operator==(const DecodeOutcome&) const = default;
};

// A platform's completion code as a status and its name.
struct StatusMeaning {
  CompletionStatus status = CompletionStatus::error;
  std::string text;
  bool operator==(const StatusMeaning&) const = default;
};

// USBPcap: `originalLength` is the packet's length on the wire.
DecodeOutcome decodeUSBPcap(std::optional<std::int64_t> timestamp, ByteSpan packet, std::int64_t originalLength);
// Linux usbmon, its fields in the byte order of the packet's file or section;
// the 64-byte header when `memoryMapped` (link type 220), else 48 bytes.
DecodeOutcome decodeUsbmon(bool bigEndian, std::optional<std::int64_t> timestamp, ByteSpan packet,
                           bool memoryMapped);
// USB on Darwin.
DecodeOutcome decodeUSBDarwin(std::optional<std::int64_t> timestamp, ByteSpan packet, std::int64_t originalLength);

// The decoder of the packet's link type; nothing for link types without one.
std::optional<DecodeOutcome> decodePacket(const PacketView& packet);
std::optional<DecodeOutcome> decodeRawPacket(const RawPacket& packet);

// Windows USBD status codes (USBPcap).
StatusMeaning usbdStatus(std::uint32_t code);
// Linux URB status values, negative errno numbers (usbmon).
StatusMeaning linuxURBStatus(std::int32_t code);
// IOKit return codes (USB on Darwin).
StatusMeaning ioReturnStatus(std::uint32_t code);

}  // namespace pollwick
