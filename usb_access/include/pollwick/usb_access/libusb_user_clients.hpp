#pragma once

// The USB user clients on Linux: libusb-1.0 on the device node
// (/dev/bus/usb/BBB/DDD), the cached configurations from sysfs.
//
// - A device's user client reads the cached configuration from the device's
//   sysfs "descriptors" file (no bus traffic). Every device request needs the
//   device node opened (`open`, not exclusive): until then a request answers
//   IOReturn::notOpen without reaching the device. A request addressed to an
//   interface (or an endpoint of an interface) that this process has claimed
//   through the same LibusbUserClients goes through that claim's handle
//   instead, opened or not: the kernel would refuse a second claimant. A
//   standard or class request to an interface that a kernel driver or another
//   program holds (any driver bound in sysfs, usbfs included) is answered
//   IOReturn::exclusiveAccess without being sent (the kernel refuses it);
//   vendor requests are sent.
// - An interface's user client makes its own libusb context; `open` opens the
//   node and claims the interface. An interface that a kernel driver (or
//   another program) holds is refused by the kernel: IOReturn::exclusiveAccess.
//   Pipes are the endpoints of the interface's setting in use, in descriptor
//   order. The asynchronous event source runs that context's events.
//
// Nothing here detaches a kernel driver, resets a device, clears a stall or
// sets a configuration or an alternate setting. Results map through
// PlatformResults (ioreturn.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

// Where a registry entry's device sits on Linux.
struct LinuxUSBLocation {
  std::filesystem::path sysfsDevice;  // the device's folder, /sys/bus/usb/devices/1-1.5
  std::uint8_t busNumber = 0;
  std::uint8_t deviceAddress = 0;
  std::optional<std::uint8_t> interfaceNumber;  // set for an interface entry
  std::uint8_t alternateSetting = 0;            // the interface's setting in use
};

// Finds the device (or interface) of a registry entry; nothing when the entry
// has gone. Called from any thread.
using LinuxUSBLocator = std::function<std::optional<LinuxUSBLocation>(RegistryEntryID)>;

namespace LinuxDescriptors {
// The configuration descriptor set with this index in the bytes of a sysfs
// "descriptors" file (the device descriptor, then every configuration set);
// nothing when the file has no such set. A set cut short by the end of the
// file is given as far as it goes.
std::optional<Bytes> configuration(ByteSpan descriptorsFile, std::uint8_t index);
// The device descriptor the file begins with; nothing when it doesn't begin
// with a whole one.
std::optional<Bytes> device(ByteSpan descriptorsFile);
}  // namespace LinuxDescriptors

namespace LinuxDeviceNodes {
// The device node of a device: `folder`/BBB/DDD (bus and device number).
std::filesystem::path path(std::uint8_t busNumber, std::uint8_t deviceAddress,
                           const std::filesystem::path& folder = "/dev/bus/usb");
// Whether this process may open the node for reading and writing: denied
// only when the system refuses it (EACCES, EPERM, EROFS); a missing node
// says nothing, unknown.
DeviceNodeAccess access(const std::filesystem::path& node);
}  // namespace LinuxDeviceNodes

namespace LinuxSysfsInterfaces {
// The name of the driver bound to interface `interfaceNumber` of the
// configuration in use, from the device's sysfs folder (the basename of
// "<folder>/<name>:<configuration>.<interface>/driver"; "usbfs" when a program
// claimed it through the device node): empty when none is bound or the
// configuration has no such interface; nothing when sysfs can't tell.
std::optional<std::string> boundDriver(const std::filesystem::path& deviceFolder, int interfaceNumber);
}  // namespace LinuxSysfsInterfaces

class LibusbUserClients final : public USBUserClientAccess {
 public:
  explicit LibusbUserClients(LinuxUSBLocator locator);
  ~LibusbUserClients() override;
  LibusbUserClients(const LibusbUserClients&) = delete;
  LibusbUserClients& operator=(const LibusbUserClients&) = delete;

  std::int32_t openDeviceUserClient(RegistryEntryID device, std::unique_ptr<USBDeviceUserClient>& client) override;
  std::int32_t openInterfaceUserClient(RegistryEntryID interface,
                                       std::unique_ptr<USBInterfaceUserClient>& client) override;
  // CLOCK_MONOTONIC in nanoseconds (timebase 1/1), the capture clock's own.
  std::uint64_t hostTime() const override;
  // From the device's own node (LinuxDeviceNodes::access); unknown for an
  // interface entry or an entry that has gone.
  DeviceNodeAccess deviceNodeAccess(RegistryEntryID device) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace pollwick
