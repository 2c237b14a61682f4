#pragma once

// Every DFU class request one device made in one capture, condensed into one
// record: the DFU transfers (kept up to a cap), their interfaces, download
// and upload blocks and bytes, the block numbers, whether the download was
// closed by a zero-length DFU_DNLOAD, detaches, aborts, stalls, the states
// and status errors the device reported, whether DFU was only assumed, and
// the time span. Built in one pass over captured data; memory stays bounded
// by the record cap however long the capture is (past the cap only the
// counters grow), and a kept record holds only the headline of its
// decoding. Callable from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_decoders/captured_device_info.hpp"
#include "pollwick/discovery_decoders/class_decoding.hpp"
#include "pollwick/usb_decoding/dfu.hpp"

namespace pollwick {

struct DFUSession {
  // One DFU transfer, as a line of the summary: the headline of its
  // decoding. The rows are not kept (a long download would hold tens of
  // megabytes of them); `DFUDecoder::decode` of the transfer gives them.
  struct Record {
    std::uint64_t eventID = 0;
    double timestamp = 0;  // seconds on the capture clock
    std::uint8_t request = 0;
    std::string title;                // the decoding's title ("DFU_GETSTATUS")
    std::string summary;              // its one-line summary
    std::vector<std::string> issues;  // its issues

    friend bool operator==(const Record&, const Record&) = default;
  };

  // A DFU_GETSTATUS reply whose bStatus is not OK.
  struct StatusError {
    std::uint64_t eventID = 0;
    std::uint8_t status = 0;
    std::uint8_t state = 0;

    friend bool operator==(const StatusError&, const StatusError&) = default;
  };

  static constexpr std::size_t maximumRecords = 50000;

  std::string deviceKey;
  std::vector<Record> records;  // in input order, at most maximumRecords
  bool recordsTruncated = false;
  std::set<std::int64_t> interfaces;
  std::vector<std::uint8_t> states;  // each reported state once, in order of first report
  std::int64_t downloadBlocks = 0;
  std::int64_t downloadBytes = 0;
  std::int64_t uploadBlocks = 0;
  std::int64_t uploadBytes = 0;
  std::set<std::int64_t> blockNumbers;
  bool zeroLengthDownload = false;
  std::int64_t detachCount = 0;
  std::int64_t abortCount = 0;
  std::int64_t stalls = 0;
  std::vector<StatusError> errors;
  std::optional<DFU::Status> lastStatus;
  bool assumed = false;
  bool cancelled = false;
  std::optional<double> firstTimestamp;
  std::optional<double> lastTimestamp;

  DFUSession() = default;
  explicit DFUSession(std::string key) : deviceKey(std::move(key)) {}

  bool isEmpty() const { return records.empty(); }
  // lastTimestamp − firstTimestamp when both are present.
  std::optional<double> duration() const;

  // The DFU requests of `deviceKey` among `events` (capture order), read by
  // `DFUDecoder` with `device` (may be null) and the DFU assumption. Looks
  // at `stop` at events 0, 4096, 8192, ...: once it is signalled the session
  // gathered so far comes back with `cancelled` set. Never fails.
  static DFUSession build(std::span<const TransferEvent> events, const std::string& deviceKey,
                          const CapturedDeviceInfo* device, const DecodingAssumptions& assumptions,
                          std::stop_token stop = {});
  // The same over a store's shared transfers (null entries are passed over).
  static DFUSession build(std::span<const TransferPointer> events, const std::string& deviceKey,
                          const CapturedDeviceInfo* device, const DecodingAssumptions& assumptions,
                          std::stop_token stop = {});

  // The session as short report lines.
  std::vector<std::string> reportLines() const;

  friend bool operator==(const DFUSession&, const DFUSession&) = default;
};

std::size_t hashValue(const DFUSession::Record& r);
std::size_t hashValue(const DFUSession& s);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DFUSession> {
  std::size_t operator()(const pollwick::DFUSession& s) const { return pollwick::hashValue(s); }
};
