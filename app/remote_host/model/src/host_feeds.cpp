#include "pollwick/app_remote_host/host_feeds.hpp"

#include <utility>

namespace pollwick {

std::shared_ptr<DeviceUpdateStream> HostFeeds::deviceUpdates() {
  auto stream = std::make_shared<HostStream<std::vector<USBDevice>>>(deviceListBuffer);
  std::shared_ptr<HostStream<std::vector<USBDevice>>> previous;
  {
    std::lock_guard lock(lock_);
    previous = std::exchange(deviceC_, stream);
    (void)stream->push(lastDevices_);
    if (previous) previous->finish();
  }
  // Its reader's waiting request ends.
  if (previous) previous->serve();
  return stream;
}

std::shared_ptr<CaptureFeedStream> HostFeeds::captureFeed() {
  auto stream = std::make_shared<HostStream<CaptureFeed>>(captureFeedBuffer);
  std::shared_ptr<HostStream<CaptureFeed>> previous;
  {
    std::lock_guard lock(lock_);
    previous = std::exchange(eventC_, stream);
    if (previous) previous->finish();
  }
  if (previous) previous->serve();
  return stream;
}

void HostFeeds::bind(std::vector<USBDevice> devices) {
  std::lock_guard lock(lock_);
  lastDevices_ = std::move(devices);
}

void HostFeeds::publishDevices(std::vector<USBDevice> devices) {
  std::shared_ptr<HostStream<std::vector<USBDevice>>> stream;
  NewestQueue<std::vector<USBDevice>>::Pushed pushed;
  {
    std::lock_guard lock(lock_);
    lastDevices_ = devices;
    stream = deviceC_;
    // A list pushed out is simply gone: a newer one follows it.
    if (stream) pushed = stream->push(std::move(devices));
  }
  if (stream) stream->serve();
}

bool HostFeeds::wantsCapture() const {
  std::lock_guard lock(lock_);
  return eventC_ && !eventC_->isClosed();
}

void HostFeeds::publishCapture(std::vector<TransferPointer> events, std::int64_t dropped) {
  std::shared_ptr<HostStream<CaptureFeed>> stream;
  NewestQueue<CaptureFeed>::Pushed pushed;
  {
    std::lock_guard lock(lock_);
    if (!eventC_) return;
    stream = eventC_;
    const std::int64_t total = dropped + std::exchange(handoffDropped_, 0);
    pushed = stream->push(CaptureFeed(std::move(events), total));
    if (pushed.evicted) {
      handoffDropped_ += static_cast<std::int64_t>(pushed.evicted->events.size()) + pushed.evicted->dropped;
    }
  }
  // The evicted feed's transfers are let go of here, outside the lock.
  stream->serve();
}

void HostFeeds::finishStreams() {
  std::shared_ptr<HostStream<std::vector<USBDevice>>> devices;
  std::shared_ptr<HostStream<CaptureFeed>> capture;
  {
    std::lock_guard lock(lock_);
    devices = std::move(deviceC_);
    capture = std::move(eventC_);
    deviceC_ = nullptr;
    eventC_ = nullptr;
    if (devices) devices->finish();
    if (capture) capture->finish();
  }
  if (devices) devices->serve();
  if (capture) capture->serve();
}

std::int64_t HostFeeds::handoffDropped() const {
  std::lock_guard lock(lock_);
  return handoffDropped_;
}

std::vector<USBDevice> HostFeeds::lastDevices() const {
  std::lock_guard lock(lock_);
  return lastDevices_;
}

}  // namespace pollwick
