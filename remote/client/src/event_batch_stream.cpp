#include "pollwick/remote_client/event_batch_stream.hpp"

#include <utility>

namespace pollwick {

void EventBatchStream::setOnConsume(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onConsume_ = std::move(callback);
}

void EventBatchStream::push(ReceivedBatch batch) {
  std::function<void()> consumed;
  {
    std::lock_guard lock(mutex_);
    if (!waiting_ || handedOver_) {
      buffer_.push_back(std::move(batch));
      return;
    }
    waiting_ = false;
    handedOver_ = std::move(batch);
    consumed = onConsume_;
  }
  changed_.notify_all();
  if (consumed) consumed();
}

void EventBatchStream::finish() {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  changed_.notify_all();
}

std::size_t EventBatchStream::bufferedCount() const {
  std::lock_guard lock(mutex_);
  return buffer_.size();
}

std::optional<ReceivedBatch> EventBatchStream::take(std::stop_token stop) {
  std::function<void()> consumed;
  std::optional<ReceivedBatch> out;
  {
    std::unique_lock lock(mutex_);
    if (!buffer_.empty()) {
      out = std::move(buffer_.front());
      buffer_.pop_front();
      consumed = onConsume_;
    } else if (finished_ || stop.stop_requested()) {
      return std::nullopt;
    } else {
      waiting_ = true;
      changed_.wait(lock, stop, [&] { return handedOver_.has_value() || finished_; });
      waiting_ = false;
      if (!handedOver_) return std::nullopt;  // finished, or the consumer was cancelled
      out = std::move(handedOver_);
      handedOver_.reset();
      return out;  // push called onConsume already
    }
  }
  if (consumed) consumed();
  return out;
}

}  // namespace pollwick
