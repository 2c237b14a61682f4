#pragma once

// The one hand-over between the main thread and the Remote Lab server's
// tasks: the two buffered streams the server reads, the device lists (the
// newest 4 wait) and the capture feeds (the newest 2000 wait, one per drain
// batch), with the last device list and the events lost on the way that no
// feed has reported yet. The main thread publishes; the server's feed tasks
// subscribe and pull. One lock guards the producers' ends, the last list and
// the loss count; under it the code only swaps fields and pushes into a
// buffer, never waits and never calls out: a waiting reader is handed its
// element after the lock is released, and a feed pushed out of a full buffer
// is let go of there too.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pollwick/core/newest_queue.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"

namespace pollwick {

// One subscriber's stream: a newest-N buffer and at most one waiting
// request. `next` answers at once when something waits (or the stream has
// ended and nothing waits), else when the producer serves it.
template <class T>
class HostStream final : public RemoteLabStream<T> {
 public:
  explicit HostStream(std::size_t capacity) : buffer_(capacity) {}

  void next(std::function<void(std::optional<T>)> deliver) override {
    std::unique_lock lock(mutex_);
    std::optional<T> element = take();
    if (!element && !buffer_.finished()) {
      pending_ = std::move(deliver);
      return;
    }
    lock.unlock();
    deliver(std::move(element));
  }
  // The reader is gone: nothing more is kept or buffered for it.
  void close() override {
    std::function<void(std::optional<T>)> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped = std::move(pending_);
      pending_ = nullptr;
    }
    buffer_.finish();
    (void)buffer_.takeAll();
  }

  // Producer side.
  typename NewestQueue<T>::Pushed push(T element) { return buffer_.pushEvicting(std::move(element)); }
  void finish() { buffer_.finish(); }
  bool isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Hands a waiting request what there is; call with no lock of the
  // producer's held.
  void serve() {
    std::unique_lock lock(mutex_);
    if (!pending_) return;
    std::optional<T> element = take();
    if (!element && !buffer_.finished()) return;
    auto deliver = std::move(pending_);
    pending_ = nullptr;
    lock.unlock();
    deliver(std::move(element));
  }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // The oldest buffered element; after the stream ended, also one pushed
  // just before the end.
  std::optional<T> take() {
    std::optional<T> element = buffer_.pop();
    if (!element && buffer_.finished()) element = buffer_.pop();
    return element;
  }

  mutable std::mutex mutex_;  // the waiting request
  NewestQueue<T> buffer_;
  std::function<void(std::optional<T>)> pending_;
  bool closed_ = false;
};

class HostFeeds {
 public:
  static constexpr std::size_t deviceListBuffer = 4;
  static constexpr std::size_t captureFeedBuffer = 2000;

  // Server side (any thread). A new subscription ends the previous one; a
  // new device-list reader starts with the last list.
  std::shared_ptr<DeviceUpdateStream> deviceUpdates();
  std::shared_ptr<CaptureFeedStream> captureFeed();

  // Main thread.
  // The list the next device-list reader starts with.
  void bind(std::vector<USBDevice> devices);
  void publishDevices(std::vector<USBDevice> devices);
  // Whether a capture reader waits for feeds.
  bool wantsCapture() const;
  // One feed of `events` and the loss since the last feed: `dropped` and
  // what a full buffer pushed out before (counted again when this one is
  // pushed out in turn). Nothing without a capture reader.
  void publishCapture(std::vector<TransferPointer> events, std::int64_t dropped);
  // Ends both streams and forgets their readers; the last list and the
  // loss count stay.
  void finishStreams();

  std::int64_t handoffDropped() const;
  std::vector<USBDevice> lastDevices() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<HostStream<std::vector<USBDevice>>> deviceC_;
  std::shared_ptr<HostStream<CaptureFeed>> eventC_;
  std::vector<USBDevice> lastDevices_;
  std::int64_t handoffDropped_ = 0;
};

}  // namespace pollwick
