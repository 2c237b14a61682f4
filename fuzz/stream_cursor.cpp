// Operation sequences on an event history, a stream cursor and a gap tracker
// fed with what the cursor sends (and with arbitrary batches and ranges):
// appends, credit, resync requests, lag enforcement, `next`, resets. After
// every step the tracker's ranges stay sorted, merged and within 256
// missing, the cursor's credit within 0 to 1024, its resync queue within 16,
// and every message within its limits and coverage.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pollwick/remote_server/event_history.hpp"
#include "pollwick/remote_wire/gap_tracker.hpp"

namespace {

using namespace pollwick;

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t number(int bytes) {
    std::uint64_t n = 0;
    for (int i = 0; i < bytes; ++i) n = n << 8 | byte();
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void checkRanges(const std::vector<EventIDRange>& ranges, std::size_t limit) {
  if (ranges.size() > limit) std::abort();
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].lower > ranges[i].upper) std::abort();
    // Sorted, and neither overlapping nor touching the one before.
    if (i > 0 && (ranges[i - 1].upper == UINT64_MAX || ranges[i].lower <= ranges[i - 1].upper + 1)) std::abort();
  }
}

void checkMessage(const StreamMessage& message, const StreamCursor& cursor, const EventHistory& history) {
  if (const auto* gap = std::get_if<StreamGap>(&message)) {
    if (gap->fromEventID > gap->throughEventID || gap->fromEventID == 0) std::abort();
    return;
  }
  const EventBatch& batch = std::get<EventBatch>(message);
  if (batch.events.size() > static_cast<std::size_t>(EventBatch::maxEvents)) std::abort();
  if (batch.coverage.lower > batch.coverage.upper && !batch.events.empty()) std::abort();
  std::uint64_t previous = 0;
  std::size_t bytes = EventBatchCodec::headerSize;
  for (const TransferEvent& e : batch.events) {
    if (e.id <= previous || !batch.coverage.contains(e.id) || e.id > history.newestID()) std::abort();
    if (!cursor.filter().matches(e)) std::abort();
    previous = e.id;
    bytes += EventBatchCodec::encodedEventSize(e);
  }
  if (batch.events.size() > 1 && bytes > static_cast<std::size_t>(EventBatchCodec::maxBatchBytes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  EventHistory history(in.byte() % 64);
  StreamFilter filter;
  if (in.byte() % 2 == 1) filter.deviceKeys = {"A"};
  filter.includePayloads = in.byte() % 2 == 1;
  StreamCursor cursor(filter, in.byte() % 2 == 1, in.byte() % 32, in.number(1));
  GapTracker tracker;

  while (!in.empty()) {
    switch (in.byte() % 9) {
      case 0: {
        std::vector<TransferEvent> events(in.byte() % 8);
        for (TransferEvent& e : events) {
          const std::uint8_t kind = in.byte();
          e.deviceKey = kind % 3 == 0 ? "A" : kind % 3 == 1 ? "B" : "C";
          if (kind & 0x10) e.payload = PayloadState::captured(Bytes(kind, 1), kind);
        }
        history.append(std::move(events));
        break;
      }
      case 1: cursor.grant(static_cast<std::uint32_t>(in.number(2) * (in.byte() % 2 == 0 ? 1 : 70'000))); break;
      case 2: {
        const std::uint64_t from = in.byte() % 2 == 0 ? in.number(1) : in.number(8);
        const std::uint64_t through = in.byte() % 2 == 0 ? from + in.number(1) : in.number(8);
        cursor.requestResync({static_cast<std::uint32_t>(in.number(4)), from, through});
        break;
      }
      case 3:
        if (auto message = cursor.next(history)) {
          checkMessage(*message, cursor, history);
          if (const auto* batch = std::get_if<EventBatch>(&*message)) {
            tracker.accept(*batch);
          } else {
            tracker.accept(std::get<StreamGap>(*message));
          }
        }
        break;
      case 4: cursor.enforceBacklog(history); break;
      case 5: {
        const std::uint64_t from = in.number(in.byte() % 9);
        const std::uint64_t through = in.number(in.byte() % 9);
        if (in.byte() % 2 == 0) {
          if (from <= through) tracker.addMissing(from, through);
        } else {
          tracker.removeMissing(from, through);
        }
        break;
      }
      case 6: tracker.reset(in.byte() % 2 == 0 ? std::nullopt : std::optional<std::uint64_t>(in.number(8))); break;
      case 7: {
        EventBatch batch;
        batch.kind = in.byte() % 2 == 0 ? EventBatch::Kind::live : EventBatch::Kind::resync;
        batch.seq = in.number(1);
        batch.coverage = {in.number(in.byte() % 9), in.number(in.byte() % 9)};
        const auto missing = tracker.accept(batch);
        if (missing.size() > 1) std::abort();
        break;
      }
      default:
        tracker.accept(StreamGap{0, in.number(in.byte() % 9), in.number(in.byte() % 9), "gone"});
        break;
    }
    checkRanges(tracker.missing(), GapTracker::maxMissingRanges);
    checkRanges(tracker.lost(), GapTracker::maxLostRanges);
    if (cursor.credit() < 0 || cursor.credit() > StreamCursor::maxCredit) std::abort();
    if (cursor.pendingResyncs().size() > StreamCursor::maxPendingResyncs) std::abort();
    if (cursor.scanned() < cursor.coverageStart() || cursor.droppedEvents() < 0) std::abort();
    if (tracker.missingCount() > 0 && tracker.missing().empty()) std::abort();
  }
  return 0;
}
