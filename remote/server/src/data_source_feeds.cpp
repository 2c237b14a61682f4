#include "pollwick/remote_server/data_source_feeds.hpp"

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace pollwick {

namespace {

// One subscription's pull loop. The stream's waiting request holds the
// loop; the loop holds the stream until it is cancelled, then closes it, so
// neither keeps the other once the feed has ended.
template <class T>
class FeedPull final : public std::enable_shared_from_this<FeedPull<T>> {
 public:
  FeedPull(std::shared_ptr<RemoteLabStream<T>> stream, std::shared_ptr<Executor> queue, std::function<void(T)> handler)
      : stream_(std::move(stream)), queue_(std::move(queue)), handler_(std::move(handler)) {}

  // Any thread.
  void ask() {
    std::shared_ptr<RemoteLabStream<T>> stream;
    {
      std::lock_guard lock(mutex_);
      stream = stream_;
    }
    if (!stream || cancelled_) return;
    stream->next([self = this->shared_from_this()](std::optional<T> element) { self->arrived(std::move(element)); });
  }

  // On the queue (or wherever the server drops its subscriptions).
  void cancel() {
    cancelled_ = true;
    std::shared_ptr<RemoteLabStream<T>> stream;
    {
      std::lock_guard lock(mutex_);
      stream = std::move(stream_);
    }
    if (stream) stream->close();
  }

 private:
  // Any thread: the stream's delivery. Nothing: the host ended the stream.
  void arrived(std::optional<T> element) {
    if (!element || cancelled_) return;
    // A queue that runs no more tasks drops the element with the task.
    (void)queue_->post([self = this->shared_from_this(), element = std::move(*element)]() mutable {
      if (self->cancelled_) return;
      self->handler_(std::move(element));
      self->ask();
    });
  }

  std::mutex mutex_;
  std::shared_ptr<RemoteLabStream<T>> stream_;
  const std::shared_ptr<Executor> queue_;
  const std::function<void(T)> handler_;
  std::atomic<bool> cancelled_{false};
};

template <class T>
class PullSubscription final : public FeedSubscription {
 public:
  explicit PullSubscription(std::shared_ptr<FeedPull<T>> pull) : pull_(std::move(pull)) {}
  ~PullSubscription() override { cancel(); }
  void cancel() override { pull_->cancel(); }

 private:
  std::shared_ptr<FeedPull<T>> pull_;
};

template <class T>
std::unique_ptr<FeedSubscription> subscribe(std::shared_ptr<RemoteLabStream<T>> stream,
                                            const std::shared_ptr<Executor>& queue, std::function<void(T)> handler) {
  auto pull = std::make_shared<FeedPull<T>>(std::move(stream), queue, std::move(handler));
  pull->ask();
  return std::make_unique<PullSubscription<T>>(std::move(pull));
}

}  // namespace

DataSourceFeeds::DataSourceFeeds(std::shared_ptr<RemoteLabDataSource> source, std::shared_ptr<Executor> queue)
    : source_(std::move(source)), queue_(std::move(queue)) {}

std::unique_ptr<FeedSubscription> DataSourceFeeds::watchDevices(std::function<void(std::vector<USBDevice>)> onList) {
  return subscribe(source_->deviceUpdates(), queue_, std::move(onList));
}

std::unique_ptr<FeedSubscription> DataSourceFeeds::watchCaptureFeed(std::function<void(CaptureFeed)> onFeed) {
  return subscribe(source_->captureFeed(), queue_, std::move(onFeed));
}

}  // namespace pollwick
