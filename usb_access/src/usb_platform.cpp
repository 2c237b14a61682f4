#include "pollwick/usb_access/usb_platform.hpp"

#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {

// The interfaces' destructors, defined once here so that their vtables live
// in this library.
USBRegistryAccess::~USBRegistryAccess() = default;

std::shared_ptr<USBRegistryAccess> USBRegistryAccess::copyForReading(std::optional<RegistryEntryID>, RegistryReadingMode) {
  return nullptr;
}
USBDeviceUserClient::~USBDeviceUserClient() = default;
std::int32_t USBDeviceUserClient::cachedDeviceDescriptor(Bytes&) { return IOReturn::unsupported; }
AsyncEventSource::~AsyncEventSource() = default;
USBInterfaceUserClient::~USBInterfaceUserClient() = default;
USBUserClientAccess::~USBUserClientAccess() = default;
DeviceNodeAccess USBUserClientAccess::deviceNodeAccess(RegistryEntryID) { return DeviceNodeAccess::unknown; }
PlatformHIDDevice::~PlatformHIDDevice() = default;
HIDManager::~HIDManager() = default;
HIDAccess::~HIDAccess() = default;
DeviceNotifications::~DeviceNotifications() = default;
DeviceNotificationAccess::~DeviceNotificationAccess() = default;
USBPlatform::~USBPlatform() = default;

}  // namespace pollwick
