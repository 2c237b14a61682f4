#pragma once

// What a device's command executor reads of the workspace from its own
// threads: three small boxes, each a lock and one value, which the Lab fills
// on the main thread just before each command (Lab::refreshExecutorBoxes).
// The executor's functions capture the boxes, never the Lab. A box's lock is
// held only for one copy or one assignment, never while calling out, and no
// two box locks are ever held together; a value that is replaced is
// destroyed after the lock is let go.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "pollwick/profiles/target_device_facts.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/interface_monitor.hpp"

namespace pollwick {

template <class T>
class LockBox {
 public:
  explicit LockBox(T value = T{}) : value_(std::move(value)) {}
  LockBox(const LockBox&) = delete;
  LockBox& operator=(const LockBox&) = delete;

  // A copy of the value, from any thread.
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Replaces the value, from any thread.
  void set(T value) {
    {
      std::lock_guard lock(mutex_);
      std::swap(value_, value);
    }
    // `value` now holds the old one, let go here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// The device's facts for the command gate.
using FactsBox = LockBox<TargetDeviceFacts>;
// The device's running HID listener, or null.
using MonitorBox = LockBox<std::shared_ptr<HIDInputMonitor>>;
// The device's claimed interfaces by interface number (empty when none).
using InterfaceBox = LockBox<std::map<std::uint8_t, std::shared_ptr<InterfaceMonitor>>>;

struct ExecutorBoxes {
  std::shared_ptr<FactsBox> facts;
  std::shared_ptr<MonitorBox> monitor;
  std::shared_ptr<InterfaceBox> interfaces;

  // The same boxes (not the same values).
  friend bool operator==(const ExecutorBoxes&, const ExecutorBoxes&) = default;
};

}  // namespace pollwick
