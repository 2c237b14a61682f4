#pragma once

// The server's one history of captured transfers, where every event gets a
// 64-bit event ID, and the stream cursor through which each subscribed
// client reads it: the client's position, filter, credit (batches it will
// still accept), lag bound and queued resync ranges. Each call of
// `StreamCursor::next` yields at most one message: an event batch (live or
// resync) or a gap notice. Events are stored once; cursors only read the
// history. The history holds the events shared, as the host's store does,
// and numbers them beside them: an event is never copied on its way from the
// store to the wire. Plain values, used on the server's queue only.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/remote_wire/event_batch.hpp"

namespace pollwick {

// A range of event IDs a client asks to have sent again (the fields of the
// stream's resync message).
struct StreamResync {
  std::uint32_t requestID = 0;
  std::uint64_t fromEventID = 0;
  std::uint64_t throughEventID = 0;
  friend bool operator==(const StreamResync&, const StreamResync&) = default;
};

// Events the server cannot send, and why (the fields of the stream's gap
// message).
struct StreamGap {
  std::uint32_t requestID = 0;
  std::uint64_t fromEventID = 0;
  std::uint64_t throughEventID = 0;
  std::string reason;
  friend bool operator==(const StreamGap&, const StreamGap&) = default;
};

// One message of the stream: an event batch or a gap notice.
using StreamMessage = std::variant<EventBatch, StreamGap>;

// An event batch written straight from the history: the `events` payload
// (header and records) as EventBatchCodec::frame would write it.
struct EncodedBatch {
  EventBatch::Kind kind = EventBatch::Kind::live;
  std::size_t eventCount = 0;
  Bytes payload;
};
using EncodedStreamMessage = std::variant<EncodedBatch, StreamGap>;

class EventHistory {
 public:
  // At most `capacity` events are held; 0 counts as 1. Room for up to
  // `reservedSlots` of them is set aside at once.
  explicit EventHistory(std::size_t capacity);
  static constexpr std::size_t reservedSlots = 262'144;

  std::size_t capacity() const { return capacity_; }
  std::size_t count() const { return storage_.size(); }
  std::uint64_t nextID() const { return nextID_; }
  // The oldest held ID (nextID when nothing is held).
  std::uint64_t oldestID() const { return nextID_ - storage_.size(); }
  // The newest ID given; 0 before the first event.
  std::uint64_t newestID() const { return nextID_ - 1; }

  // Numbers the events in order from nextID and keeps them as they are
  // shared (overwriting the oldest once full); gives the IDs given, nothing
  // for no events. Statistics count the same events before they are handed
  // over. A shared event keeps its own `id` (the host's); the history's ID
  // stands beside it, and is the one the stream carries. Null pointers are
  // not events: they are skipped.
  std::optional<EventIDRange> append(std::vector<TransferPointer> events);
  // Events nobody shares yet: each takes its history ID as its `id`, then is
  // kept shared.
  std::optional<EventIDRange> append(std::vector<TransferEvent> events);
  std::optional<EventIDRange> append(std::initializer_list<TransferEvent> events) {
    return append(std::vector<TransferEvent>(events));
  }
  // The held event of `id`, or nothing.
  const TransferEvent* event(std::uint64_t id) const;
  // Calls `visit(event, id, encodedSize)` for the held events of IDs `from`
  // through `through` (both held, from <= through), in order, while it
  // returns true. `id` is the history's ID of the event; `encodedSize` is
  // EventBatchCodec::encodedEventSize of the event as held, worked out once
  // when it was appended.
  template <class Visit>
  void visitHeld(std::uint64_t from, std::uint64_t through, Visit&& visit) const {
    std::size_t position = positionOf(from);
    for (std::uint64_t id = from;; ++id) {
      if (!visit(*storage_[position], id, static_cast<std::size_t>(encodedSizes_[position]))) return;
      if (id == through) return;
      if (++position == storage_.size()) position = 0;
    }
  }

 private:
  std::size_t positionOf(std::uint64_t heldID) const;
  void keep(TransferPointer event);

  std::size_t capacity_;
  std::vector<TransferPointer> storage_;
  // Beside each stored event, the size of its record in a batch: every
  // cursor budgets its batches with it (a record stays under 1.1 MiB).
  std::vector<std::uint32_t> encodedSizes_;
  EventBatchCodec::EventSizer sizer_;
  std::size_t head_ = 0;  // the oldest event's position once full
  std::uint64_t nextID_ = 1;
};

// What a subscription asked for.
struct StreamFilter {
  std::set<std::string, std::less<>> deviceKeys;  // empty: every device
  bool includePayloads = false;

  bool matches(const TransferEvent& event) const;
  friend bool operator==(const StreamFilter&, const StreamFilter&) = default;
};

std::size_t hashValue(const StreamFilter& filter);

class StreamCursor {
 public:
  static constexpr std::size_t maxPendingResyncs = 16;
  static constexpr std::uint64_t maxResyncSpan = 1'000'000;
  static constexpr std::int64_t maxCredit = 1024;
  static constexpr std::string_view withheldReason = "not shared over Remote Lab";
  static constexpr std::string_view beyondNewestReason = "The range is beyond the newest event.";
  static inline const std::string_view historyLimitReason = PlatformTexts::text(PlatformTexts::Key::remoteHistoryLimit);

  // `startAt` is the first event ID the live stream covers (0 counts as 1);
  // a `maxBacklog` of 0 counts as 1.
  StreamCursor(StreamFilter filter, bool payloadsShared, std::uint64_t maxBacklog, std::uint64_t startAt);

  const StreamFilter& filter() const { return filter_; }
  bool payloadsShared() const { return payloadsShared_; }
  void setPayloadsShared(bool shared) { payloadsShared_ = shared; }
  std::uint64_t maxBacklog() const { return maxBacklog_; }
  std::int64_t credit() const { return credit_; }
  std::uint64_t seq() const { return seq_; }
  std::uint64_t coverageStart() const { return coverageStart_; }
  std::uint64_t scanned() const { return scanned_; }
  std::int64_t droppedEvents() const { return droppedEvents_; }
  const std::vector<StreamResync>& pendingResyncs() const { return pendingResyncs_; }

  // Adds up to 1024 batches of credit; the total stays at most 1024.
  void grant(std::uint32_t batches);
  // Queues `request` unless it starts at 0, is reversed, spans 1,000,000 IDs
  // or more past its first, or 16 are already queued; says whether it did.
  bool requestResync(const StreamResync& request);
  // Event IDs from coverageStart through the newest, not yet covered.
  std::int64_t backlog(const EventHistory& history) const;
  // Moves a live stream that lags more than maxBacklog IDs (or whose events
  // the history overwrote) up to the bound, counting the matching events it
  // skips, and every overwritten one, in droppedEvents.
  void enforceBacklog(const EventHistory& history);
  // The next message: a resync batch or gap notice for the first queued
  // resync, else a live batch; nothing when there is nothing to send or no
  // credit (a gap notice needs none).
  std::optional<StreamMessage> next(const EventHistory& history);
  // The same message with a batch's records written from the history
  // into its payload, without copying the events out: what a sender puts
  // on the wire.
  std::optional<EncodedStreamMessage> nextEncoded(const EventHistory& history);

  struct Collected {
    std::vector<TransferEvent> events;
    std::uint64_t lastCovered = 0;
  };
  // The events of IDs `from` through `through` that match the filter, their
  // payloads withheld unless shared and asked for, up to 4096 events or the
  // batch's byte budget (the first event always taken), and the last ID the
  // batch covers.
  Collected collectBatch(const EventHistory& history, std::uint64_t from, std::uint64_t through) const;

 private:
  // The events a batch of IDs `from` through `through` takes, measured with
  // the sizes the history keeps.
  struct Plan {
    std::uint64_t first = 0;      // the first held ID examined
    std::uint64_t lastTaken = 0;  // the last ID taken
    std::size_t taken = 0;
    std::size_t bytes = EventBatchCodec::headerSize;  // header and records
    std::uint64_t lastCovered = 0;
  };
  // A batch decided on (credit spent, sequence number taken).
  struct Planned {
    EventBatch::Kind kind = EventBatch::Kind::live;
    std::uint64_t seq = 0;
    std::uint32_t requestID = 0;
    EventIDRange coverage;
    Plan plan;
  };

  bool sharesBytes() const { return payloadsShared_ && filter_.includePayloads; }
  Plan plan(const EventHistory& history, std::uint64_t from, std::uint64_t through) const;
  void copyPlanned(const EventHistory& history, const Plan& plan, std::vector<TransferEvent>& out) const;
  void encodePlanned(const EventHistory& history, const Plan& plan, Bytes& out) const;
  std::optional<std::variant<Planned, StreamGap>> nextPlanned(const EventHistory& history);
  std::optional<std::variant<Planned, StreamGap>> nextResync(const EventHistory& history);
  Planned planned(EventBatch::Kind kind, std::uint32_t requestID, std::uint64_t from, Plan plan);

  StreamFilter filter_;
  bool payloadsShared_ = false;
  std::uint64_t maxBacklog_ = 1;
  std::int64_t credit_ = 0;
  std::uint64_t seq_ = 0;
  std::uint64_t coverageStart_ = 1;
  std::uint64_t scanned_ = 1;
  std::int64_t droppedEvents_ = 0;
  std::vector<StreamResync> pendingResyncs_;
};

}  // namespace pollwick

template <>
struct std::hash<pollwick::StreamFilter> {
  std::size_t operator()(const pollwick::StreamFilter& v) const { return pollwick::hashValue(v); }
};
