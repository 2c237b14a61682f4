#pragma once

// How the direct probe reaches a device: `DirectProbeTransport` stands for
// one attached device, `DirectInterfaceHandle` for one interface the probe
// claimed. Every operation is synchronous and blocking. Device operations
// never throw: a request or a read returns a RawTransfer carrying the
// IOReturn code, the bytes transferred and its start and end on the capture
// clock. Only reading the cached configuration and opening an interface can
// fail before any transfer; they give a USBAccessError.
//
// Read-only by construction: the transport sends only standard
// device-to-host requests (bmRequestType & 0xE0 == 0x80) that read:
// GET_STATUS, GET_DESCRIPTOR, GET_CONFIGURATION, GET_INTERFACE and
// SYNCH_FRAME. Any other packet, a SET request with the IN bit set among
// them, is refused with IOReturn::badArgument before anything is looked up
// or sent, in every build. The only pipe operation offered is a read of an IN pipe.
// Nothing here detaches a kernel driver, resets a device, clears a stall or
// changes a configuration or alternate setting.
//
// `PlatformDirectTransport` is the implementation over the USB platform
// interface through the small I/O layer (iousb.hpp): it runs on the
// simulated bus and, with the libusb user clients, on Linux.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"
#include "pollwick/usb_access/usb_platform.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// One interface the probe opened. Closing it (or destroying it while open)
// gives the interface back.
class DirectInterfaceHandle {
 public:
  virtual ~DirectInterfaceHandle();

  // The interface's pipes in pipe order.
  virtual std::vector<ProbePipe> pipes() const = 0;
  // One synchronous read of an IN pipe of at most `length` bytes (a length
  // of 0 or less offers a one-byte buffer).
  virtual RawTransfer read(std::uint8_t endpoint, std::int64_t length, std::uint32_t timeoutMs) = 0;
  // Later calls do nothing.
  virtual void close() = 0;
};

// Bytes, or why they couldn't be read / the interface couldn't be opened.
using CachedConfigurationResult = std::variant<Bytes, USBAccessError>;
using OpenInterfaceResult = std::variant<std::shared_ptr<DirectInterfaceHandle>, USBAccessError>;

// Whether a setup packet is a standard device-to-host request that only
// reads (GET_STATUS 0, GET_DESCRIPTOR 6, GET_CONFIGURATION 8, GET_INTERFACE
// 10, SYNCH_FRAME 12), the only kind the transport sends. The direction bit
// alone proves nothing: a device acts on SET_CONFIGURATION or CLEAR_FEATURE
// whatever bit 7 says.
inline bool isStandardReadRequest(const SetupPacket& setup) {
  if ((setup.bmRequestType & 0xE0) != 0x80) return false;
  switch (setup.bRequest) {
    case 0:   // GET_STATUS
    case 6:   // GET_DESCRIPTOR
    case 8:   // GET_CONFIGURATION
    case 10:  // GET_INTERFACE
    case 12:  // SYNCH_FRAME
      return true;
    default:
      return false;
  }
}

class DirectProbeTransport {
 public:
  virtual ~DirectProbeTransport();

  virtual const CaptureClock& clock() const = 0;
  // True while the device is in the registry.
  virtual bool isDevicePresent() = 0;
  // The configuration descriptor (index 0) the system keeps for the device,
  // possibly empty; no bus traffic.
  virtual CachedConfigurationResult cachedConfigurationDescriptor() = 0;
  // One standard device-to-host request on endpoint 0.
  virtual RawTransfer controlRequest(const SetupPacket& setup, std::uint32_t timeoutMs) = 0;
  // Claims one interface of the device.
  virtual OpenInterfaceResult openInterface(const USBInterfaceInfo& interface) = 0;
};

// The transport over the USB platform interface. Holds no user client
// between operations: each one finds the device (or interface) again by its
// registry entry ID.
class PlatformDirectTransport final : public DirectProbeTransport {
 public:
  // `registry` answers presence; `userClients` makes the user clients and
  // gives host times (the same platform object may serve both).
  PlatformDirectTransport(std::shared_ptr<USBRegistryAccess> registry, std::shared_ptr<USBUserClientAccess> userClients,
                          USBDevice device, CaptureClock clock);

  const CaptureClock& clock() const override { return clock_; }
  bool isDevicePresent() override;
  CachedConfigurationResult cachedConfigurationDescriptor() override;
  RawTransfer controlRequest(const SetupPacket& setup, std::uint32_t timeoutMs) override;
  OpenInterfaceResult openInterface(const USBInterfaceInfo& interface) override;

 private:
  std::shared_ptr<USBRegistryAccess> registry_;
  std::shared_ptr<USBUserClientAccess> userClients_;
  USBDevice device_;
  CaptureClock clock_;
};

}  // namespace pollwick
