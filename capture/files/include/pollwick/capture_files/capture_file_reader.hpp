#pragma once

// Reading a pcap or pcapng file into transfers: the container walk hands each
// packet of a USB link type to its decoder, the submit and completion pieces
// are paired into whole transfers, and each transfer becomes one
// TransferEvent on a time axis that starts at the earliest time of the file.
// What had to be left aside is told in notes, not errors.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/capture_files/container_parser.hpp"
#include "pollwick/capture_files/link_layer_decoders.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"

namespace pollwick {

// What reading a capture file gave.
struct CaptureFileImport {
  // One transfer each, in time order, numbered 1 to n; shared, never changed.
  std::vector<TransferPointer> events;
  // The container's link types and format ("pcap" or "pcapng").
  std::vector<std::uint32_t> linkTypes;
  std::string format;
  // Packet records in the container.
  std::int64_t packetCount = 0;
  // Packets that gave no piece of a transfer (other link types, too short,
  // no data transfer).
  std::int64_t skippedPackets = 0;
  // The container's drop total.
  std::int64_t droppedByCapture = 0;
  // The container's notes, then the reader's, then the pairing notes.
  std::vector<std::string> notes;
  // The container's section comments.
  std::vector<std::string> comments;

  // Transfers compare by value.
  friend bool operator==(const CaptureFileImport& a, const CaptureFileImport& b);
};

// One transfer being assembled from its pieces.
struct PendingTransfer {
  // 1-based, in the order of the transfers' first pieces.
  std::int64_t sequence = 0;
  std::optional<Fragment> submit;
  std::optional<Fragment> completion;

  // Merges one piece into a side: an empty side becomes the piece; otherwise
  // the side keeps its key, flags and device, the submit side its first
  // time and the completion side the latest, data is appended and its
  // original length added, setup, endpoint, type and requested length are
  // filled while missing, actual lengths are added, and a status replaces
  // an absent or successful one (a failure, once set, stays).
  static void merge(std::optional<Fragment>& side, Fragment fragment, bool submitSide);

  bool operator==(const PendingTransfer&) const = default;
};

class CaptureFileReader {
 public:
  // Fractions of the read done, from 0 to 1.
  using Progress = std::function<void(double)>;

  struct Options {
    // Called on the reading thread with rising fractions: up to 0.7 during
    // the container walk, which decodes and pairs the packets, then from 0.7
    // towards 1 every 16384 transfers while the open transfers are closed and
    // the events ordered and numbered, and 1.0 at the end.
    Progress progress;
    // Checked before every 1024th record or block of the walk, after it,
    // before each progress report of the work after it, and at the end: a
    // stop is a CancellationFailure.
    std::stop_token stop;
    // The most transfers accepted: the read stops with tooManyTransfers as
    // soon as the transfers finished and still open pass it, before memory
    // grows further.
    std::int64_t maxTransfers = std::numeric_limits<std::int64_t>::max();
    // The buffer a read from a source starts with (see ContainerParser::walk).
    std::size_t bufferBytes = ContainerParser::streamBufferBytes;
  };

  // The transfers of a whole pcap or pcapng file; `origin` (the file's name)
  // goes into every event. Throws CaptureFileFailure: the container's
  // errors, unsupportedLinkType (the first link type without a decoder) or
  // empty when no transfer was found, tooManyTransfers past the limit; and
  // CancellationFailure.
  static CaptureFileImport read(ByteSpan bytes, std::string_view origin, const Options& options);
  static CaptureFileImport read(ByteSpan bytes, std::string_view origin);
  // The same, the file's bytes parsed as they arrive from `source` through
  // one reused buffer: the same outcome as the whole bytes, except that an
  // error of the source ends the read when it is met.
  static CaptureFileImport read(CaptureByteSource& source, std::string_view origin, const Options& options);
};

}  // namespace pollwick
