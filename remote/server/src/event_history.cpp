#include "pollwick/remote_server/event_history.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/saturating.hpp"

namespace pollwick {

namespace {

// An ID count as a signed count, held at the largest.
std::int64_t countOf(std::uint64_t n) {
  return n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
             ? std::numeric_limits<std::int64_t>::max()
             : static_cast<std::int64_t>(n);
}

}  // namespace

// EventHistory.

EventHistory::EventHistory(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
  storage_.reserve(std::min(capacity_, reservedSlots));
  encodedSizes_.reserve(storage_.capacity());
}

void EventHistory::keep(TransferPointer event) {
  const auto size = static_cast<std::uint32_t>(sizer_(*event));
  ++nextID_;
  if (storage_.size() < capacity_) {
    storage_.push_back(std::move(event));
    encodedSizes_.push_back(size);
    return;
  }
  storage_[head_] = std::move(event);
  encodedSizes_[head_] = size;
  if (++head_ == capacity_) head_ = 0;
}

std::optional<EventIDRange> EventHistory::append(std::vector<TransferPointer> events) {
  std::erase(events, nullptr);
  if (events.empty()) return std::nullopt;
  const EventIDRange given{nextID_, nextID_ + (events.size() - 1)};
  for (TransferPointer& e : events) keep(std::move(e));
  return given;
}

std::optional<EventIDRange> EventHistory::append(std::vector<TransferEvent> events) {
  if (events.empty()) return std::nullopt;
  const EventIDRange given{nextID_, nextID_ + (events.size() - 1)};
  for (TransferEvent& e : events) {
    e.id = nextID_;
    keep(std::make_shared<const TransferEvent>(std::move(e)));
  }
  return given;
}

const TransferEvent* EventHistory::event(std::uint64_t id) const {
  if (id >= nextID_ || id < oldestID()) return nullptr;
  return storage_[positionOf(id)].get();
}

std::size_t EventHistory::positionOf(std::uint64_t heldID) const {
  const auto offset = static_cast<std::size_t>(heldID - oldestID());
  // Until the history is full, head is 0 and nothing wraps.
  const std::size_t position = head_ + offset;
  return position >= storage_.size() ? position - storage_.size() : position;
}

// StreamFilter.

bool StreamFilter::matches(const TransferEvent& event) const {
  return deviceKeys.empty() || deviceKeys.contains(std::string_view(event.deviceKey));
}

std::size_t hashValue(const StreamFilter& filter) {
  Hasher h;
  h.add(filter.deviceKeys.size());
  for (const std::string& key : filter.deviceKeys) h.addText(key);
  h.add(filter.includePayloads);
  return h.value();
}

// StreamCursor.

StreamCursor::StreamCursor(StreamFilter filter, bool payloadsShared, std::uint64_t maxBacklog,
                           std::uint64_t startAt)
    : filter_(std::move(filter)),
      payloadsShared_(payloadsShared),
      maxBacklog_(std::max<std::uint64_t>(maxBacklog, 1)),
      coverageStart_(std::max<std::uint64_t>(startAt, 1)),
      scanned_(coverageStart_) {}

void StreamCursor::grant(std::uint32_t batches) {
  credit_ = std::min<std::int64_t>(credit_ + std::min<std::int64_t>(batches, maxCredit), maxCredit);
}

bool StreamCursor::requestResync(const StreamResync& request) {
  if (request.fromEventID == 0 || request.fromEventID > request.throughEventID ||
      request.throughEventID - request.fromEventID >= maxResyncSpan || pendingResyncs_.size() >= maxPendingResyncs) {
    return false;
  }
  pendingResyncs_.push_back(request);
  return true;
}

std::int64_t StreamCursor::backlog(const EventHistory& history) const {
  if (history.newestID() < coverageStart_) return 0;
  return countOf(history.nextID() - coverageStart_);
}

void StreamCursor::enforceBacklog(const EventHistory& history) {
  const std::uint64_t oldest = history.oldestID();
  const std::uint64_t newest = history.newestID();
  std::uint64_t target = oldest;
  if (newest >= maxBacklog_) target = std::max(target, newest - maxBacklog_ + 1);
  if (target <= coverageStart_) return;

  // Overwritten IDs count whatever their device; held ones when they match.
  std::int64_t lost = 0;
  const std::uint64_t overwrittenEnd = std::min(oldest, target);
  if (overwrittenEnd > coverageStart_) lost = countOf(overwrittenEnd - coverageStart_);
  for (std::uint64_t id = std::max(coverageStart_, oldest); id < target; ++id) {
    const TransferEvent* e = history.event(id);
    if (e != nullptr && filter_.matches(*e)) lost = saturatingAdd(lost, 1);
  }
  droppedEvents_ = saturatingAdd(droppedEvents_, lost);
  coverageStart_ = target;
  scanned_ = std::max(scanned_, target);
}

StreamCursor::Plan StreamCursor::plan(const EventHistory& history, std::uint64_t from, std::uint64_t through) const {
  Plan out;
  if (through < from) {
    out.lastCovered = from;
    return out;
  }
  out.lastCovered = through;
  // Only held IDs can add events; the others are covered as they are.
  const std::uint64_t first = std::max(from, history.oldestID());
  const std::uint64_t last = std::min(through, history.newestID());
  if (history.count() == 0 || first > last) return out;

  const bool shareBytes = sharesBytes();
  // A captured payload withheld from this client changes only the payload
  // part of its record.
  static const std::size_t withheldPayloadSize =
      EventBatchCodec::encodedPayloadSize(PayloadState::withheld(withheldReason));
  constexpr auto maxEvents = static_cast<std::size_t>(EventBatch::maxEvents);
  constexpr auto maxBytes = static_cast<std::size_t>(EventBatchCodec::maxBatchBytes);

  // The events the batch takes, from the sizes the history keeps.
  out.first = first;
  history.visitHeld(first, last, [&](const TransferEvent& held, std::uint64_t current, std::size_t s) {
    if (!filter_.matches(held)) return true;
    if (!shareBytes && held.payload.capturedPayload() != nullptr) {
      s = s - EventBatchCodec::encodedPayloadSize(held.payload) + withheldPayloadSize;
    }
    if (out.taken > 0 && out.bytes + s > maxBytes) {
      out.lastCovered = current - 1;
      return false;
    }
    out.bytes += s;
    out.lastTaken = current;
    if (++out.taken == maxEvents) {
      out.lastCovered = current;
      return false;
    }
    return true;
  });
  return out;
}

void StreamCursor::copyPlanned(const EventHistory& history, const Plan& plan, std::vector<TransferEvent>& out) const {
  if (plan.taken == 0) return;
  const bool shareBytes = sharesBytes();
  out.reserve(plan.taken);
  history.visitHeld(plan.first, plan.lastTaken, [&](const TransferEvent& held, std::uint64_t id, std::size_t) {
    if (!filter_.matches(held)) return true;
    TransferEvent& e = out.emplace_back(held);
    e.id = id;
    if (!shareBytes && e.payload.capturedPayload() != nullptr) e.payload = PayloadState::withheld(withheldReason);
    return true;
  });
}

void StreamCursor::encodePlanned(const EventHistory& history, const Plan& plan, Bytes& out) const {
  if (plan.taken == 0) return;
  const bool shareBytes = sharesBytes();
  history.visitHeld(plan.first, plan.lastTaken, [&](const TransferEvent& held, std::uint64_t id, std::size_t) {
    if (!filter_.matches(held)) return true;
    if (!shareBytes && held.payload.capturedPayload() != nullptr) {
      TransferEvent e = held;
      e.payload = PayloadState::withheld(withheldReason);
      EventBatchCodec::appendEvent(e, id, out);
    } else {
      EventBatchCodec::appendEvent(held, id, out);
    }
    return true;
  });
}

StreamCursor::Collected StreamCursor::collectBatch(const EventHistory& history, std::uint64_t from,
                                                   std::uint64_t through) const {
  const Plan p = plan(history, from, through);
  Collected out;
  out.lastCovered = p.lastCovered;
  copyPlanned(history, p, out.events);
  return out;
}

StreamCursor::Planned StreamCursor::planned(EventBatch::Kind kind, std::uint32_t requestID, std::uint64_t from,
                                            Plan plan) {
  --credit_;
  return Planned{kind, seq_++, requestID, {from, plan.lastCovered}, plan};
}

std::optional<std::variant<StreamCursor::Planned, StreamGap>> StreamCursor::nextResync(const EventHistory& history) {
  StreamResync& r = pendingResyncs_.front();
  const std::uint64_t oldest = history.oldestID();
  const std::uint64_t newest = history.newestID();
  if (r.fromEventID > newest) {
    StreamGap gap{r.requestID, r.fromEventID, r.throughEventID, std::string(beyondNewestReason)};
    pendingResyncs_.erase(pendingResyncs_.begin());
    return gap;
  }
  if (r.fromEventID >= oldest) {
    if (credit_ <= 0) return std::nullopt;
    const std::uint64_t end = std::min(r.throughEventID, newest);
    const std::uint64_t from = r.fromEventID;
    const std::uint32_t requestID = r.requestID;
    const Plan p = plan(history, from, end);
    if (p.lastCovered < end) {
      r.fromEventID = p.lastCovered + 1;
    } else {
      pendingResyncs_.erase(pendingResyncs_.begin());
    }
    return planned(EventBatch::Kind::resync, requestID, from, p);
  }
  // The start was overwritten: say so for the lost part, keep the held rest.
  StreamGap gap{r.requestID, r.fromEventID, r.throughEventID, std::string(historyLimitReason)};
  if (oldest <= r.throughEventID) {
    gap.throughEventID = oldest - 1;
    r.fromEventID = oldest;
  } else {
    pendingResyncs_.erase(pendingResyncs_.begin());
  }
  return gap;
}

std::optional<std::variant<StreamCursor::Planned, StreamGap>> StreamCursor::nextPlanned(const EventHistory& history) {
  if (!pendingResyncs_.empty()) return nextResync(history);

  enforceBacklog(history);
  if (credit_ <= 0) return std::nullopt;
  const std::uint64_t newest = history.newestID();
  if (newest < coverageStart_) return std::nullopt;
  const std::uint64_t scannedBefore = scanned_;
  scanned_ = std::max(scanned_, coverageStart_);
  if (scannedBefore > newest) return std::nullopt;

  const Plan p = plan(history, scanned_, newest);
  if (p.taken == 0) {
    // Nothing new matches; these IDs join the next live batch's coverage.
    scanned_ = newest + 1;
    return std::nullopt;
  }
  const std::uint64_t last = p.lastCovered;
  Planned live = planned(EventBatch::Kind::live, 0, coverageStart_, p);
  coverageStart_ = last + 1;
  scanned_ = last + 1;
  return live;
}

std::optional<StreamMessage> StreamCursor::next(const EventHistory& history) {
  auto decided = nextPlanned(history);
  if (!decided) return std::nullopt;
  if (auto* gap = std::get_if<StreamGap>(&*decided)) return std::move(*gap);
  const Planned& p = std::get<Planned>(*decided);
  EventBatch b;
  b.kind = p.kind;
  b.seq = p.seq;
  b.requestID = p.requestID;
  b.coverage = p.coverage;
  copyPlanned(history, p.plan, b.events);
  return b;
}

std::optional<EncodedStreamMessage> StreamCursor::nextEncoded(const EventHistory& history) {
  auto decided = nextPlanned(history);
  if (!decided) return std::nullopt;
  if (auto* gap = std::get_if<StreamGap>(&*decided)) return std::move(*gap);
  const Planned& p = std::get<Planned>(*decided);
  EncodedBatch encoded;
  encoded.kind = p.kind;
  encoded.eventCount = p.plan.taken;
  encoded.payload.reserve(p.plan.bytes);
  EventBatchCodec::appendHeader(p.kind, p.seq, p.requestID, p.coverage, static_cast<std::uint32_t>(p.plan.taken),
                                encoded.payload);
  encodePlanned(history, p.plan, encoded.payload);
  return encoded;
}

}  // namespace pollwick
