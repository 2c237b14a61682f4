#pragma once

// The records that steer the live event stream and report on it: the
// client's `Subscribe`, `Unsubscribe`, `Credit` and `ResyncRequest`, and the
// server's `GapNotice` and `StatsSample`. Event IDs count from 1 within one
// stream epoch (`SessionInfo::streamEpoch`), so 0 never names an event.
// Every key is required but the two resume keys of a Subscribe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

// Opens the stream, or replaces the filter of an open one.
struct Subscribe {
  std::uint32_t requestID = 0;  // nothing answers a Subscribe directly
  // Devices (`TransferEvent::deviceKey`) whose events are wanted; empty for
  // every device.
  std::vector<std::string> deviceKeys;
  bool includePayloads = false;
  // The first event ID still needed, valid in `resumeEpoch`.
  std::optional<std::uint64_t> resumeFromEventID;
  std::optional<UUID> resumeEpoch;

  void writeJSON(json::Writer& writer) const;
  static Subscribe readJSON(const json::In& in);
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

struct Unsubscribe {
  std::uint32_t requestID = 0;

  void writeJSON(json::Writer& writer) const;
  static Unsubscribe readJSON(const json::In& in);
  friend bool operator==(const Unsubscribe&, const Unsubscribe&) = default;
};

// More event batches the client is ready to take. Carries no request number.
struct Credit {
  std::uint32_t batches = 0;

  void writeJSON(json::Writer& writer) const;
  static Credit readJSON(const json::In& in);
  friend bool operator==(const Credit&, const Credit&) = default;
};

// Asks for the events `fromEventID` to `throughEventID` (inclusive) again;
// the resync batches and gap notices that answer carry `requestID`.
struct ResyncRequest {
  std::uint32_t requestID = 0;
  std::uint64_t fromEventID = 0;
  std::uint64_t throughEventID = 0;

  void writeJSON(json::Writer& writer) const;
  static ResyncRequest readJSON(const json::In& in);
  friend bool operator==(const ResyncRequest&, const ResyncRequest&) = default;
};

// Events of a resync that will not be sent, and why.
struct GapNotice {
  // The two reasons the server gives.
  static constexpr std::string_view beyondNewestReason = "The range is beyond the newest event.";
  static inline const std::string_view historyLimitReason = PlatformTexts::text(PlatformTexts::Key::remoteHistoryLimit);

  std::uint32_t requestID = 0;  // the ResyncRequest answered
  std::uint64_t fromEventID = 0;
  std::uint64_t throughEventID = 0;  // inclusive
  // One of the two above from this server; any text reads.
  std::string reason;

  void writeJSON(json::Writer& writer) const;
  static GapNotice readJSON(const json::In& in);
  friend bool operator==(const GapNotice&, const GapNotice&) = default;
};

// The server's statistics of one interval, sent to each session once a
// second.
struct StatsSample {
  Date date;              // when the sample was taken
  double interval = 0;    // seconds since the previous sample
  std::int64_t txBytes = 0;     // host-to-device bytes captured in the interval
  std::int64_t rxBytes = 0;     // device-to-host bytes captured in the interval
  std::int64_t transfers = 0;   // transfers captured in the interval
  std::int64_t errors = 0;      // of those, timeouts, stalls, overruns and errors
  std::int64_t captureDrops = 0;           // events the capture feed dropped
  std::int64_t sessionDroppedEvents = 0;   // skipped for this session since its Subscribe
  std::int64_t backlogEvents = 0;          // IDs from the first uncovered one to the newest
  std::int64_t credit = 0;                 // the subscription's credit now
  std::uint64_t newestEventID = 0;         // 0 before the first event

  void writeJSON(json::Writer& writer) const;
  static StatsSample readJSON(const json::In& in);
  friend bool operator==(const StatsSample&, const StatsSample&) = default;
};

std::size_t hashValue(const Subscribe& message);
std::size_t hashValue(const Unsubscribe& message);
std::size_t hashValue(const Credit& message);
std::size_t hashValue(const ResyncRequest& message);
std::size_t hashValue(const GapNotice& message);
std::size_t hashValue(const StatsSample& message);

}  // namespace pollwick

template <>
struct std::hash<pollwick::Subscribe> {
  std::size_t operator()(const pollwick::Subscribe& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::Unsubscribe> {
  std::size_t operator()(const pollwick::Unsubscribe& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::Credit> {
  std::size_t operator()(const pollwick::Credit& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ResyncRequest> {
  std::size_t operator()(const pollwick::ResyncRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::GapNotice> {
  std::size_t operator()(const pollwick::GapNotice& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::StatsSample> {
  std::size_t operator()(const pollwick::StatsSample& v) const { return pollwick::hashValue(v); }
};
