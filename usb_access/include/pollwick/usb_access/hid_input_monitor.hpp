#pragma once

// The HID listener of one USB device: listens, without taking the device away
// from the system, to the input reports of the device's HID interfaces and
// records each as a transfer in the capture pipeline; the command executor
// sends output and feature reports and reads feature reports through it.
//
// Its queue. Every operation on the HID manager and its devices (start, stop,
// the running check, set and get report) is serialised by the monitor's own
// lock; the manager delivers input reports on the dispatch queue the owner
// passes in (a serial executor). The report buffers and callback contexts of
// a stopped manager are released by a task posted to that queue, so a report
// already on its way when the manager closed still lands in live memory.
//
// Payloads. Before the manager opens, `start` makes sure the pipeline's
// payload policy lists the device when its traits call for it (a keyboard or
// pointing device unless the owner says the user allowed recording), so the
// first report of a keyboard is already withheld.
//
// Owned by std::shared_ptr (`create`); the executor may hold it while a send
// is under way, and stopping it meanwhile is safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/capture/payload_policy.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/usb_platform.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class HIDInputMonitor : public std::enable_shared_from_this<HIDInputMonitor> {
 public:
  // Where the monitor reaches the system: HID managers, the registry (to find
  // the interface a HID device belongs to) and the serial queue on which the
  // manager delivers input reports.
  struct Platform {
    std::shared_ptr<HIDAccess> hid;
    std::shared_ptr<USBRegistryAccess> registry;
    std::shared_ptr<Executor> queue;
  };

  // The error text of a start that matched no HID device.
  static std::string_view noHIDDeviceText();
  // The operation of a failed opening.
  static constexpr std::string_view openOperation = "Open HID device";
  // A report buffer is as large as the device says its input reports are,
  // at least 1 byte and at most this.
  static constexpr std::int64_t maximumReportBuffer = 1 << 20;
  // How far up the registry the interface number of a HID device is looked for.
  static constexpr int interfaceSearchDepth = 6;

  // `endpointsByInterface`: interface number → the interrupt IN endpoint to
  // record with its reports. `payloadTraits`: what the owner knows of the
  // device for the payload policy; by default a keyboard or pointing device
  // (USBDevice::isSystemInputDevice) is withheld. Throws std::invalid_argument
  // when the pipeline or a platform part is missing.
  static std::shared_ptr<HIDInputMonitor> create(USBDevice device, std::shared_ptr<CapturePipeline> pipeline,
                                                 std::map<std::int64_t, std::uint8_t> endpointsByInterface,
                                                 Platform platform,
                                                 std::optional<PayloadPolicy::DeviceTraits> payloadTraits = {});
  ~HIDInputMonitor();
  HIDInputMonitor(const HIDInputMonitor&) = delete;
  HIDInputMonitor& operator=(const HIDInputMonitor&) = delete;

  const USBDevice& device() const { return device_; }
  const std::shared_ptr<CapturePipeline>& pipeline() const { return pipeline_; }

  // Opens a manager for the device's HID devices (shared, never seized) and
  // registers for their input reports. Does nothing when running. Throws
  // Failure<USBAccessError> ("Open HID device") when the manager can't be
  // opened; the same text is then `lastError`.
  void start();
  // Closes the manager; the counters and the error text stay. Does nothing
  // when idle. Also run on destruction.
  void stop();
  bool isRunning() const;

  std::int64_t reportCount() const;
  std::int64_t matchedDeviceCount() const;
  std::optional<std::string> lastError() const;

  // Whether the monitor has a HID device of the interface open (any, when
  // none is given): what setReport and getReport need.
  bool hasHIDDevice(std::optional<std::int64_t> interfaceNumber) const;

  // Sets a report on the HID device of the interface (any, when none is
  // given): the report ID is put before the payload when it is not 0.
  // IOReturn::noDevice when there is no such HID device (or the monitor is
  // stopped).
  std::int32_t setReport(std::optional<std::int64_t> interfaceNumber, std::uint8_t reportID, ByteSpan payload,
                         HIDReportType type);
  // Gets a report of up to `length` bytes (a buffer one byte longer is
  // offered): the code and the bytes the device gave.
  std::pair<std::int32_t, Bytes> getReport(std::optional<std::int64_t> interfaceNumber, HIDReportType type,
                                           std::uint8_t reportID, std::int64_t length);

  // Which HID devices belong to `device`: its vendor ID, product ID,
  // location ID and port path, each where known.
  static HIDMatching matching(const USBDevice& device);
  // The permission to listen to `device` (judged from its own HID devices
  // only), and asking for it.
  static HIDListenAccess listenAccess(HIDAccess& hid, const USBDevice& device);
  static bool requestListenAccess(HIDAccess& hid, const USBDevice& device);

  // The interface number of a HID device: the first "bInterfaceNumber" found
  // on its registry entry or up to five of its ancestors in the service plane.
  static std::optional<std::int64_t> hidInterfaceNumber(PlatformHIDDevice& device, USBRegistryAccess& registry);

  struct Registration;

 private:
  HIDInputMonitor(USBDevice device, std::shared_ptr<CapturePipeline> pipeline,
                  std::map<std::int64_t, std::uint8_t> endpointsByInterface, Platform platform,
                  PayloadPolicy::DeviceTraits payloadTraits);

  static void inputReportCallback(void* context, std::int32_t result, PlatformHIDDevice* sender, HIDReportType type,
                                  std::uint32_t reportID, const std::uint8_t* report, std::size_t length,
                                  std::uint64_t timestamp);
  void inputReport(std::int32_t result, std::optional<std::int64_t> interfaceNumber, std::uint32_t reportID,
                   const std::uint8_t* report, std::size_t length, std::uint64_t timestamp);
  void applyPayloadPolicy();
  // The HID device for an interface number; call under queueMutex_.
  std::shared_ptr<PlatformHIDDevice> hidDevice(std::optional<std::int64_t> interfaceNumber) const;
  void stopLocked(std::unique_lock<std::mutex>& lock);

  const USBDevice device_;
  const std::string captureKey_;
  const std::string captureLabel_;
  const std::shared_ptr<CapturePipeline> pipeline_;
  const std::map<std::int64_t, std::uint8_t> endpointsByInterface_;
  const Platform platform_;
  const PayloadPolicy::DeviceTraits payloadTraits_;

  // The queue: guards everything below up to the state.
  mutable std::mutex queueMutex_;
  std::unique_ptr<HIDManager> manager_;
  std::vector<std::shared_ptr<PlatformHIDDevice>> hidDevices_;
  std::vector<std::shared_ptr<Bytes>> buffers_;
  std::vector<std::shared_ptr<Registration>> registrations_;
  std::map<const PlatformHIDDevice*, std::int64_t> interfaceByDevice_;

  mutable std::mutex stateMutex_;
  std::int64_t reports_ = 0;
  std::int64_t matched_ = 0;
  std::optional<std::string> error_;
};

}  // namespace pollwick
