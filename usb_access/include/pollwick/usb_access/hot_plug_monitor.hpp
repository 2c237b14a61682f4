#pragma once

// Turns the platform's notifications of arriving and departing USB devices
// into a backend's device events: `connected` for each device present at the
// start and each that arrives, `updated` when it is read again 0.8 s and
// 2.5 s after its arrival, `disconnected` (with the name last read) when it
// goes. Everything it does runs on the backend's serial queue, so its maps
// need no lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pollwick/core/date.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/usb_device_events.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

class HotPlugMonitor : public std::enable_shared_from_this<HotPlugMonitor> {
 public:
  // When a device that arrived is read again.
  static constexpr std::chrono::milliseconds firstRefresh{800};
  static constexpr std::chrono::milliseconds secondRefresh{2500};

  HotPlugMonitor(std::shared_ptr<Executor> queue, std::shared_ptr<USBDeviceEventContinuation> continuation,
                 std::shared_ptr<USBRegistryAccess> registry, std::shared_ptr<DeviceNotificationAccess> notifications,
                 std::function<Date()> now);
  ~HotPlugMonitor();
  HotPlugMonitor(const HotPlugMonitor&) = delete;
  HotPlugMonitor& operator=(const HotPlugMonitor&) = delete;

  // A stream whose monitor starts on `queue` at once and stops there when
  // the stream ends.
  static std::unique_ptr<USBDeviceEventStream> stream(std::shared_ptr<Executor> queue,
                                                      std::shared_ptr<USBRegistryAccess> registry,
                                                      std::shared_ptr<DeviceNotificationAccess> notifications,
                                                      std::function<Date()> now);

  // On the queue: registers for notifications and reports the devices
  // present; a refused registration leaves the monitor silent.
  void start();
  // On the queue: ends the registration.
  void stop();
  void deviceAdded(RegistryEntryID id);
  void deviceRemoved(RegistryEntryID id);
  void refresh(RegistryEntryID id);

 private:
  std::shared_ptr<Executor> queue_;
  std::shared_ptr<USBDeviceEventContinuation> continuation_;
  std::shared_ptr<USBRegistryAccess> registry_;
  std::shared_ptr<DeviceNotificationAccess> notifications_;
  std::function<Date()> now_;
  std::unique_ptr<DeviceNotifications> registration_;
  std::map<RegistryEntryID, std::string> names_;
  std::map<RegistryEntryID, Date> seen_;
};

}  // namespace pollwick
