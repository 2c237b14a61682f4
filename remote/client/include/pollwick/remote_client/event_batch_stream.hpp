#pragma once

// The received event batches on their way from the client's executor to the
// one consumer: `ReceivedBatch` (the batch and the gap tracker's view after
// it) and `EventBatchStream`, an unbounded queue with one waiter. Batches
// are never dropped: the credit the client grants bounds them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "pollwick/remote_wire/event_batch.hpp"

namespace pollwick {

struct ReceivedBatch {
  EventBatch batch;
  std::vector<EventIDRange> newlyMissing;  // found missing by this batch: none or one range
  std::vector<EventIDRange> missing;       // the tracker's whole missing list after it
  std::vector<EventIDRange> lost;          // the tracker's whole lost list after it

  friend bool operator==(const ReceivedBatch&, const ReceivedBatch&) = default;
};

class EventBatchStream {
 public:
  EventBatchStream() = default;
  EventBatchStream(const EventBatchStream&) = delete;
  EventBatchStream& operator=(const EventBatchStream&) = delete;

  // Called, outside the lock, each time the consumer receives a batch. Set
  // before batches flow.
  void setOnConsume(std::function<void()> callback);

  // --- The client's executor ---

  // Hands `batch` to a waiting consumer (then calls onConsume), or keeps it.
  void push(ReceivedBatch batch);
  // Ends the stream: a waiting consumer gets nothing; batches still kept are
  // delivered first to later takes.
  void finish();
  // Batches kept and not yet taken.
  std::size_t bufferedCount() const;

  // --- The one consumer ---

  // The oldest batch; waits for one. Nothing once the stream has ended and
  // nothing is kept, or when `stop` is requested (a later take waits
  // again). Must not be called again before it returned.
  std::optional<ReceivedBatch> take(std::stop_token stop = {});

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<ReceivedBatch> buffer_;
  bool waiting_ = false;                  // a consumer waits in take
  std::optional<ReceivedBatch> handedOver_;  // pushed straight to the waiting consumer
  bool finished_ = false;
  std::function<void()> onConsume_;
};

}  // namespace pollwick
