#pragma once

// Counts the requests this process sends to devices, where every sender
// reaches them: the user clients (control requests, pipe reads and writes)
// and HID access (reports set and got). Descriptor reads from the device,
// profile commands, test runs, the direct probe and claimed interfaces all
// pass through these. Opening, claiming, cached configuration descriptors,
// pipe properties and HID input reports the system delivers send nothing
// and count nothing; nor does a control request the user client answers
// IOReturn::notOpen, which by contract did not reach the device.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

// Thread-safe. `sent` runs on the sending thread for the first request
// after the counter was made or last taken, and not again until the next
// take: a watcher reads the count once per call however many requests
// follow.
class RequestCounter {
 public:
  explicit RequestCounter(std::function<void()> sent = {}) : sent_(std::move(sent)) {}
  RequestCounter(const RequestCounter&) = delete;
  RequestCounter& operator=(const RequestCounter&) = delete;

  void count();
  // The requests counted so far; the next one calls `sent` again.
  std::int64_t take();
  std::int64_t total() const { return count_.load(); }

 private:
  std::function<void()> sent_;
  std::atomic<std::int64_t> count_{0};
  std::atomic<bool> unseen_{false};
};

// `inner` with every request it sends counted in `counter`.
std::shared_ptr<USBUserClientAccess> countingUserClients(std::shared_ptr<USBUserClientAccess> inner,
                                                         std::shared_ptr<RequestCounter> counter);
std::shared_ptr<HIDAccess> countingHIDAccess(std::shared_ptr<HIDAccess> inner,
                                             std::shared_ptr<RequestCounter> counter);

}  // namespace pollwick
