#pragma once

// The system's one door to the device registry: the attached devices as
// `USBDevice` records, the stream of device events, registry snapshots, the
// bus topology, the configuration descriptors the system keeps for a device
// (no bus traffic) and standard GET_DESCRIPTOR requests, which are recorded
// as transfers in the capture pipeline.
//
// `PlatformUSBBackend` is the one implementation: it works over the registry,
// user clients and device notifications of a platform (usb_platform.hpp), the
// Linux registry over sysfs (linux_usb_registry.hpp) or the simulated bus.
// Every operation but the event stream runs on its caller's thread and may
// block on the registry or the device; the backend's serial queue runs only
// the hot-plug monitors. The backend never writes to a device: its only bus
// traffic is the GET_DESCRIPTOR request it is asked for.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/registry_snapshot.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_access/usb_device_events.hpp"
#include "pollwick/usb_access/usb_platform.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

class CapturePipeline;

// Descriptors, or why they could not be read.
using DescriptorBlobsResult = std::variant<std::vector<DescriptorBlob>, USBAccessError>;
using DescriptorBlobResult = std::variant<DescriptorBlob, USBAccessError>;

class USBBackend {
 public:
  virtual ~USBBackend();

  // The facility through which the backend watches devices.
  virtual std::string name() const = 0;
  // Every attached device (root hubs are host controllers, not devices),
  // sorted by location ID (a missing one counting as 0), registry order
  // otherwise.
  virtual std::vector<USBDevice> devices() = 0;
  // A new stream with its own hot-plug monitor: the devices attached at its
  // start as `connected` events first, then every change.
  virtual std::unique_ptr<USBDeviceEventStream> events() = 0;
  // A frozen copy of one registry entry; nothing when no entry has that ID.
  virtual std::optional<RegistryEntrySnapshot> registrySnapshot(std::uint64_t id) = 0;
  // The host controllers, each with its tree of hubs, devices and interfaces.
  virtual std::vector<TopologyNode> topology() = 0;
  // The configuration descriptors the system keeps for the device.
  virtual DescriptorBlobsResult cachedConfigurationDescriptors(const USBDevice& device) = 0;
  // One standard GET_DESCRIPTOR request to the device.
  virtual DescriptorBlobResult requestDescriptor(const USBDevice& device, std::uint8_t descriptorType,
                                                 std::uint8_t index, std::uint16_t languageID,
                                                 std::uint16_t length) = 0;
};

// What a backend is built on: a platform's registry, user clients and device
// notifications (a USBPlatform gives all three).
struct USBBackendPlatform {
  std::shared_ptr<USBRegistryAccess> registry;
  std::shared_ptr<USBUserClientAccess> userClients;
  std::shared_ptr<DeviceNotificationAccess> notifications;

  static USBBackendPlatform of(const std::shared_ptr<USBPlatform>& platform) {
    return {platform, platform, platform};
  }
};

class PlatformUSBBackend final : public USBBackend {
 public:
  // `queue` runs the hot-plug monitors (a SerialExecutor is made when it is
  // null); `pipeline` records the GET_DESCRIPTOR requests (none: nothing is
  // recorded); `now` gives the dates of first sightings, snapshots and blobs.
  PlatformUSBBackend(USBBackendPlatform platform, std::shared_ptr<CapturePipeline> pipeline,
                     std::shared_ptr<Executor> queue = nullptr, std::function<Date()> now = {});
  ~PlatformUSBBackend() override;
  PlatformUSBBackend(const PlatformUSBBackend&) = delete;
  PlatformUSBBackend& operator=(const PlatformUSBBackend&) = delete;

  std::string name() const override;
  std::vector<USBDevice> devices() override;
  std::unique_ptr<USBDeviceEventStream> events() override;
  std::optional<RegistryEntrySnapshot> registrySnapshot(std::uint64_t id) override;
  std::vector<TopologyNode> topology() override;
  DescriptorBlobsResult cachedConfigurationDescriptors(const USBDevice& device) override;
  DescriptorBlobResult requestDescriptor(const USBDevice& device, std::uint8_t descriptorType, std::uint8_t index,
                                         std::uint16_t languageID, std::uint16_t length) override;

  const std::shared_ptr<Executor>& queue() const { return queue_; }

 private:
  USBBackendPlatform platform_;
  std::shared_ptr<CapturePipeline> pipeline_;
  std::shared_ptr<Executor> queue_;
  std::function<Date()> now_;
};

// The backend's name, as the application shows the facility it watches
// devices through.
std::string_view usbBackendName();

// Reading the registry in its shared vocabulary (usb_platform.hpp).
namespace RegistryReading {

// The first listed key whose value is a number (a fraction dropped).
std::optional<std::int64_t> number(const PropertyValue::Dictionary& properties,
                                   std::initializer_list<std::string_view> keys);
// The first listed key whose value is a non-empty text, made valid UTF-8.
std::optional<std::string> text(const PropertyValue::Dictionary& properties,
                                std::initializer_list<std::string_view> keys);
// The truth of a number (or a boolean) under `key`.
std::optional<bool> flag(const PropertyValue::Dictionary& properties, std::string_view key);
// The host-connection speed when it names one, else the device speed.
std::optional<USBSpeed> speed(const PropertyValue::Dictionary& properties);
// The drivers below an entry in the service plane (interface entries
// skipped when asked).
std::vector<USBDriverInfo> drivers(USBRegistryAccess& registry, RegistryEntryID entry, bool skipInterfaces);
// The first "ReportDescriptor" data at most four generations below an
// interface entry, depth first.
std::optional<Bytes> findHIDReportDescriptor(USBRegistryAccess& registry, RegistryEntryID entry, int depth = 0);
// A device entry as a record; `firstSeen` is the caller's.
USBDevice device(USBRegistryAccess& registry, RegistryEntryID service, Date firstSeen);

}  // namespace RegistryReading

}  // namespace pollwick
