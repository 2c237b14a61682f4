#pragma once

// The server's feeds read from the host's data source: each subscription
// takes its stream from `deviceUpdates` or `captureFeed`, asks it for one
// element, hands the element to the handler on the server's queue and only
// then asks for the next. So at most one element per feed is on its way to
// the queue, and whatever the server has not taken yet waits in the host's
// own bounded buffers. A stream the host ends ends its subscription;
// cancelling closes the stream, and nothing reaches the handler after the
// cancel (made on the queue) returns.

#include <functional>
#include <memory>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_server/remote_lab_data_source.hpp"
#include "pollwick/remote_server/remote_lab_server.hpp"

namespace pollwick {

class DataSourceFeeds final : public ServerFeedSource {
 public:
  // `queue` is the server's.
  DataSourceFeeds(std::shared_ptr<RemoteLabDataSource> source, std::shared_ptr<Executor> queue);

  std::unique_ptr<FeedSubscription> watchDevices(std::function<void(std::vector<USBDevice>)> onList) override;
  std::unique_ptr<FeedSubscription> watchCaptureFeed(std::function<void(CaptureFeed)> onFeed) override;

 private:
  std::shared_ptr<RemoteLabDataSource> source_;
  std::shared_ptr<Executor> queue_;
};

}  // namespace pollwick
