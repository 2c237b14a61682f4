#include "pollwick/usb_access/hot_plug_monitor.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {

struct USBDeviceEventContinuation::State {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<USBDeviceEvent> buffer;
  bool finished = false;
  std::function<void()> termination;
  std::function<void()> available;

  void finish() {
    std::function<void()> handler;
    std::deque<USBDeviceEvent> dropped;
    {
      std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      handler = std::move(termination);
      termination = nullptr;
      available = nullptr;
      dropped.swap(buffer);
    }
    arrived.notify_all();
    if (handler) handler();
  }
};

USBDeviceEventContinuation::USBDeviceEventContinuation() : state_(std::make_shared<State>()) {}

USBDeviceEventContinuation::~USBDeviceEventContinuation() = default;

bool USBDeviceEventContinuation::yield(USBDeviceEvent event) {
  std::function<void()> available;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return false;
    state_->buffer.push_back(std::move(event));
    available = state_->available;
  }
  state_->arrived.notify_all();
  if (available) available();
  return true;
}

void USBDeviceEventContinuation::onTermination(std::function<void()> handler) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->finished) {
      state_->termination = std::move(handler);
      return;
    }
  }
  if (handler) handler();
}

USBDeviceEventStream::USBDeviceEventStream(std::shared_ptr<USBDeviceEventContinuation> continuation)
    : continuation_(std::move(continuation)) {}

USBDeviceEventStream::~USBDeviceEventStream() { finish(); }

std::vector<USBDeviceEvent> USBDeviceEventStream::take() {
  auto& state = *continuation_->state();
  std::lock_guard lock(state.mutex);
  std::vector<USBDeviceEvent> out(std::make_move_iterator(state.buffer.begin()),
                                  std::make_move_iterator(state.buffer.end()));
  state.buffer.clear();
  return out;
}

std::optional<USBDeviceEvent> USBDeviceEventStream::next(std::chrono::nanoseconds wait) {
  auto& state = *continuation_->state();
  std::unique_lock lock(state.mutex);
  state.arrived.wait_for(lock, wait, [&] { return state.finished || !state.buffer.empty(); });
  if (state.buffer.empty()) return std::nullopt;
  USBDeviceEvent event = std::move(state.buffer.front());
  state.buffer.pop_front();
  return event;
}

void USBDeviceEventStream::setAvailableHandler(std::function<void()> handler) {
  auto& state = *continuation_->state();
  std::lock_guard lock(state.mutex);
  if (!state.finished) state.available = std::move(handler);
}

void USBDeviceEventStream::finish() { continuation_->state()->finish(); }

bool USBDeviceEventStream::isFinished() const {
  auto& state = *continuation_->state();
  std::lock_guard lock(state.mutex);
  return state.finished;
}

HotPlugMonitor::HotPlugMonitor(std::shared_ptr<Executor> queue,
                               std::shared_ptr<USBDeviceEventContinuation> continuation,
                               std::shared_ptr<USBRegistryAccess> registry,
                               std::shared_ptr<DeviceNotificationAccess> notifications, std::function<Date()> now)
    : queue_(std::move(queue)),
      continuation_(std::move(continuation)),
      registry_(std::move(registry)),
      notifications_(std::move(notifications)),
      now_(std::move(now)) {}

HotPlugMonitor::~HotPlugMonitor() = default;

std::unique_ptr<USBDeviceEventStream> HotPlugMonitor::stream(std::shared_ptr<Executor> queue,
                                                             std::shared_ptr<USBRegistryAccess> registry,
                                                             std::shared_ptr<DeviceNotificationAccess> notifications,
                                                             std::function<Date()> now) {
  auto continuation = std::make_shared<USBDeviceEventContinuation>();
  auto monitor = std::make_shared<HotPlugMonitor>(queue, continuation, std::move(registry), std::move(notifications),
                                                  std::move(now));
  auto stream = std::make_unique<USBDeviceEventStream>(continuation);
  // The termination handler keeps the monitor until its stop has run.
  continuation->onTermination([queue, monitor] { (void)queue->post([monitor] { monitor->stop(); }); });
  (void)queue->post([monitor] { monitor->start(); });
  return stream;
}

void HotPlugMonitor::start() {
  if (!notifications_) return;
  std::weak_ptr<HotPlugMonitor> weak = weak_from_this();
  std::vector<RegistryEntryID> present;
  std::unique_ptr<DeviceNotifications> registration;
  const std::int32_t code = notifications_->addDeviceNotifications(
      RegistryClass::usbHostDevice, queue_,
      [weak](RegistryEntryID id) {
        if (auto self = weak.lock()) self->deviceAdded(id);
      },
      [weak](RegistryEntryID id) {
        if (auto self = weak.lock()) self->deviceRemoved(id);
      },
      present, registration);
  if (code != 0 || !registration) return;
  registration_ = std::move(registration);
  for (RegistryEntryID id : present) deviceAdded(id);
}

void HotPlugMonitor::stop() { registration_.reset(); }

void HotPlugMonitor::deviceAdded(RegistryEntryID id) {
  if (!registration_) return;
  const auto known = seen_.find(id);
  const Date firstSeen = known != seen_.end() ? known->second : now_();
  seen_[id] = firstSeen;
  // The device's record from one reading of it (nothing else is read).
  const auto copy = registry_->copyForReading(id);
  USBDevice device = RegistryReading::device(copy ? *copy : *registry_, id, firstSeen);
  names_[id] = device.displayName();
  continuation_->yield(USBDeviceEvent{USBDeviceEvent::Connected{std::move(device)}});
  std::weak_ptr<HotPlugMonitor> weak = weak_from_this();
  for (const auto delay : {firstRefresh, secondRefresh}) {
    (void)queue_->postAfter(delay, [weak, id] {
      if (auto self = weak.lock()) self->refresh(id);
    });
  }
}

void HotPlugMonitor::refresh(RegistryEntryID id) {
  if (!registration_ || names_.count(id) == 0) return;
  // Read afresh: a re-reading never answers from what the registry keeps.
  const auto copy = registry_->copyForReading(id, RegistryReadingMode::afresh);
  USBRegistryAccess& registry = copy ? *copy : *registry_;
  if (!registry.hasEntry(id)) return;
  const auto known = seen_.find(id);
  const Date firstSeen = known != seen_.end() ? known->second : now_();
  USBDevice device = RegistryReading::device(registry, id, firstSeen);
  names_[id] = device.displayName();
  continuation_->yield(USBDeviceEvent{USBDeviceEvent::Updated{std::move(device)}});
}

void HotPlugMonitor::deviceRemoved(RegistryEntryID id) {
  if (!registration_) return;
  std::string name = "USB Device";
  if (const auto known = names_.find(id); known != names_.end()) {
    name = std::move(known->second);
    names_.erase(known);
  }
  continuation_->yield(USBDeviceEvent{USBDeviceEvent::Disconnected{id, std::move(name)}});
  seen_.erase(id);
}

}  // namespace pollwick
