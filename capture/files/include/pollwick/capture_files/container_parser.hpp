#pragma once

// The first stage of reading a capture file: the pcap or pcapng container is
// walked into raw packet records (link type, interface, byte order, time and
// captured bytes). What lies inside the packets is the link-layer decoders'
// business.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/core/cancellation.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// One packet record, in file order.
struct RawPacket {
  // Link-layer type (pcap: the file header's; pcapng: the packet's interface's).
  std::uint32_t linkType = 0;
  // pcap: 0. pcapng: the file-wide index of the packet's interface
  // description, counting across sections.
  std::int64_t interface = 0;
  // Byte order of the file (pcap) or of the packet's section (pcapng).
  bool bigEndian = false;
  // Nanoseconds since 1970-01-01 00:00:00 UTC; nothing only for pcapng
  // packets without a usable time and no earlier packet to borrow one from.
  std::optional<std::int64_t> timestamp;
  Bytes data;
  // Length on the wire; never less than data.size().
  std::int64_t originalLength = 0;

  bool operator==(const RawPacket&) const = default;
};

// One packet record as the walk meets it, its bytes a view into the file
// (a parameter only: never kept beyond the call it is handed to).
struct PacketView {
  std::uint32_t linkType = 0;
  std::int64_t interface = 0;
  bool bigEndian = false;
  std::optional<std::int64_t> timestamp;
  ByteSpan data;
  std::int64_t originalLength = 0;

  static PacketView of(const RawPacket& packet) {
    return {packet.linkType, packet.interface, packet.bigEndian, packet.timestamp, packet.data,
            packet.originalLength};
  }
};

// What a container holds.
struct CaptureContainer {
  std::string format;  // "pcap" or "pcapng"
  std::vector<RawPacket> packets;
  // pcap: the header's link type. pcapng: the distinct link types of all
  // interface descriptions, in order of first appearance.
  std::vector<std::uint32_t> linkTypes;
  // Packets the capture tool reported as dropped (pcapng interface
  // statistics; 0 for pcap).
  std::int64_t dropped = 0;
  // Sentences about data that was ignored or filled in.
  std::vector<std::string> notes;
  // pcapng section comments, in file order.
  std::vector<std::string> comments;

  bool operator==(const CaptureContainer&) const = default;
};

// Where a walk takes a file's bytes from, in file order, piece by piece.
class CaptureByteSource {
 public:
  virtual ~CaptureByteSource() = default;
  // Copies up to `capacity` further bytes to `into` and gives their count;
  // 0 only once the bytes have run out. May throw (a read error, a limit).
  virtual std::size_t read(std::uint8_t* into, std::size_t capacity) = 0;
  // The size the whole is expected to have, for progress; 0 when unknown.
  virtual std::int64_t expectedSize() const = 0;
};

// Reads pcap and pcapng containers. Keeps no state between calls.
class ContainerParser {
 public:
  // Called with the fraction of the file consumed so far (0 to 1).
  using Progress = std::function<void(double)>;
  // Takes each packet of a walk in file order.
  using PacketVisitor = std::function<void(const PacketView&)>;

  // One pcapng interface description, valid for the rest of its section.
  struct Interface {
    // The time-stamp unit: one tick is 10^-exponent s (decimal) or
    // 2^-exponent s (binary).
    struct Resolution {
      enum class Base { decimal, binary };
      Base base = Base::decimal;
      int exponent = 6;

      static Resolution decimal(int n) { return {Base::decimal, n}; }
      static Resolution binary(int n) { return {Base::binary, n}; }
      bool operator==(const Resolution&) const = default;
    };

    std::uint32_t linkType = 0;
    std::uint32_t snaplen = 0;  // 0: no limit
    Resolution resolution;
    std::int64_t offsetSeconds = 0;  // added to every time stamp
    std::int64_t globalIndex = 0;    // file-wide index (RawPacket::interface)

    // A raw 64-bit tick count as nanoseconds since the epoch; nothing when
    // the value does not fit in a signed 64-bit count.
    std::optional<std::int64_t> nanoseconds(std::uint64_t ticks) const;

    bool operator==(const Interface&) const = default;
  };

  struct Option {
    std::uint16_t code = 0;
    Bytes value;
    bool operator==(const Option&) const = default;
  };

  // The whole file as `bytes`. Throws CaptureFileFailure (empty,
  // notACapture, malformed). Before every 1024th record or block it reports
  // progress and stops with CancellationFailure once `stop` is signalled.
  static CaptureContainer parse(ByteSpan bytes, const Progress& progress = {}, std::stop_token stop = {});
  static CaptureContainer parsePcap(ByteSpan bytes, bool bigEndian, bool nanosecondUnits,
                                    const Progress& progress = {}, std::stop_token stop = {});
  static CaptureContainer parsePcapng(ByteSpan bytes, const Progress& progress = {}, std::stop_token stop = {});

  // The same walk with nothing copied: each packet goes to `visit` as it is
  // met, and the result's `packets` stays empty. An exception from `visit`
  // ends the walk and reaches the caller as it was thrown.
  static CaptureContainer walk(ByteSpan bytes, const PacketVisitor& visit, const Progress& progress = {},
                               std::stop_token stop = {});

  // The same walk over bytes that arrive from `source`, parsed as they
  // arrive in one reused buffer of `bufferBytes` (a block or record that
  // does not fit grows it, only as far as bytes actually arrive), so that
  // memory stays bounded by the largest block, not the file. Progress is
  // the bytes consumed over the source's expected size (at most 1). The
  // outcome is the one the whole bytes would give, except that an error
  // from the source ends the walk where it is met.
  static CaptureContainer walk(CaptureByteSource& source, const PacketVisitor& visit, const Progress& progress = {},
                               std::stop_token stop = {}, std::size_t bufferBytes = streamBufferBytes);

  // The buffer a walk from a source starts with.
  static constexpr std::size_t streamBufferBytes = 4 * 1024 * 1024;

  // The options between `start` and `end`, up to the end-of-options marker
  // or the first option that runs past `end`.
  static std::vector<Option> parseOptions(ByteSpan bytes, bool bigEndian, std::int64_t start, std::int64_t end);

  // A short name of a link type, for messages ("USBPcap", "Ethernet",
  // "unknown").
  static std::string linkTypeName(std::uint32_t linkType);

  // The largest captured length a pcap record may claim.
  static constexpr std::int64_t maximumPcapRecordLength = 64 * 1024 * 1024;
};

}  // namespace pollwick
