#pragma once

// Writing transfers as a pcapng file with one interface of the USBPcap link
// type (249, microsecond time stamps), which other tools read and which reads
// back through CaptureFileReader. Each transfer becomes two or three USBPcap
// packets: its submit or setup stage, the data stage of a control OUT
// request, and its completion. Everything is built in memory; no file is
// touched.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"

namespace pollwick {

// One transfer as far as a USBPcap header can carry it.
struct USBPcapTransfer {
  // Start, in seconds after the export's start (earlier times count as 0,
  // not-a-number as 0).
  double time = 0;
  // Bit 7 set for IN.
  std::uint8_t endpoint = 0;
  TransferType type = TransferType::bulk;
  std::optional<SetupPacket> setup;
  Bytes data;
  // USBD status of the completion.
  std::uint32_t status = 0;
  // Seconds from submit to completion; at least 1 µs is written.
  double duration = 0;
  std::uint16_t device = 0;

  bool operator==(const USBPcapTransfer&) const = default;
};

// What a USBPcap export cannot hold: the format's 16-bit fields and 32-bit
// block lengths bound it, and the export is refused rather than written
// wrong.
struct CaptureExportError {
  enum class Kind {
    tooManyDevices,  // `count` distinct device keys
    commentTooLong,  // a comment of `count` UTF-8 bytes
    packetTooLarge,  // a payload of `count` bytes
  };
  Kind kind = Kind::tooManyDevices;
  std::int64_t count = 0;

  std::string message() const;
  bool operator==(const CaptureExportError&) const = default;
};

using CaptureExportFailure = Failure<CaptureExportError>;

namespace USBPcapWriter {

inline constexpr std::uint32_t linkType = 249;
// The bus written into every packet of `write`.
inline constexpr std::uint16_t bus = 1;
// Where `write` puts its earliest transfer when no event carries a wall-clock
// time: 2026-01-01 00:00:00 UTC.
inline constexpr std::int64_t startUnixSeconds = 1767225600;
inline constexpr std::uint32_t snapLength = 65535;
inline constexpr std::uint64_t firstIRP = 4097;
// The most distinct devices and comment bytes the format's fields hold.
inline constexpr std::int64_t maxDevices = 65535;
inline constexpr std::int64_t maxCommentBytes = 65535;

// The events as a pcapng file: devices numbered from 1 in the order of their
// keys, transfers without a known type left out, payloads that were not
// captured written empty, failures written as a stall and everything else as
// success. An event's time is its completion; its transfer is written as
// starting its duration earlier. Times keep the capture's own clock: the
// wall-clock time of the first event that has one places the capture's time
// line (otherwise the earliest start is written at `startUnixSeconds`).
// `comment` (made valid UTF-8) is the section's comment. Throws
// CaptureExportFailure.
Bytes write(std::span<const TransferPointer> events, std::string_view comment);
Bytes write(std::span<const TransferEvent> events, std::string_view comment);

// The transfers as a pcapng file on the given bus, the time line starting at
// `start` (to the nearest microsecond). Throws CaptureExportFailure.
Bytes encode(std::span<const USBPcapTransfer> transfers, std::string_view comment, std::uint16_t bus, Date start);

}  // namespace USBPcapWriter

}  // namespace pollwick
