#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace pollwick {

// A stream of values from one producer to one reader that keeps only the
// newest `capacity` unread values: when the reader falls behind, the oldest
// unread ones are dropped. Safe to use from any thread. The producer may
// name a waker, called (outside the lock) after each push, so a reader on an
// event loop can be told to drain. Finishing ends the stream: later pushes
// are ignored, and the reader still takes what was left.
template <class T>
class NewestQueue {
 public:
  explicit NewestQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::size_t capacity() const { return capacity_; }

  void setWaker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }

  // What a push did: whether the value was kept (false once finished), and
  // the oldest unread value it pushed out to make room, if it did.
  struct Pushed {
    bool kept = false;
    std::optional<T> evicted;
  };

  // Gives whether the value was kept (false once finished).
  bool push(T value) { return pushEvicting(std::move(value)).kept; }

  // The same, giving back the value pushed out, so a producer can account
  // for what its reader will never see. The evicted value is destroyed by
  // the caller, outside the queue's lock.
  Pushed pushEvicting(T value) {
    Pushed pushed;
    std::function<void()> waker;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return pushed;
      if (values_.size() == capacity_) {
        pushed.evicted.emplace(std::move(values_.front()));
        values_.pop_front();
        ++dropped_;
      }
      values_.push_back(std::move(value));
      pushed.kept = true;
      waker = waker_;
    }
    if (waker) waker();
    return pushed;
  }

  // The oldest unread value, or nothing.
  std::optional<T> pop() {
    std::lock_guard lock(mutex_);
    if (values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

  // Every unread value, oldest first.
  std::vector<T> takeAll() {
    std::lock_guard lock(mutex_);
    std::vector<T> out(std::make_move_iterator(values_.begin()), std::make_move_iterator(values_.end()));
    values_.clear();
    return out;
  }

  void finish() {
    std::function<void()> waker;
    {
      std::lock_guard lock(mutex_);
      if (finished_) return;
      finished_ = true;
      waker = std::move(waker_);
      waker_ = nullptr;
    }
    if (waker) waker();
  }

  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // Values dropped unread since the start.
  std::size_t droppedCount() const {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<T> values_;
  std::function<void()> waker_;
  std::size_t dropped_ = 0;
  bool finished_ = false;
};

}  // namespace pollwick
