#pragma once

// What a capture's own enumeration traffic tells about each device in it:
// the device and configuration descriptors and the string descriptors that
// the host asked for with GET_DESCRIPTOR, and from them the IDs, strings and
// interfaces with their endpoints. It describes the capture, not a live
// device: a device that was not enumerated inside the capture has no entry.
// Built by `CaptureDeviceContext`; pure functions of their arguments.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/device_identification.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

struct CapturedDeviceInfo {
  // One endpoint descriptor.
  struct Endpoint {
    std::uint8_t address = 0;                   // bEndpointAddress, direction bit included
    std::optional<TransferType> type;           // bmAttributes bits 1..0; absent without bmAttributes
    std::optional<std::int64_t> maxPacketSize;  // wMaxPacketSize & 0x7FF; absent without it

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
  };

  // One interface descriptor (each alternate setting is an entry of its own).
  struct Interface {
    std::int64_t number = 0;            // bInterfaceNumber
    std::int64_t alternateSetting = 0;  // bAlternateSetting
    std::uint8_t interfaceClass = 0;
    std::uint8_t interfaceSubClass = 0;
    std::uint8_t interfaceProtocol = 0;
    std::uint8_t stringIndex = 0;       // iInterface
    std::optional<std::string> name;    // the captured string of iInterface
    std::vector<Endpoint> endpoints;    // the endpoint descriptors after it, in order

    friend bool operator==(const Interface&, const Interface&) = default;
  };

  std::string deviceKey;
  std::string deviceLabel;                       // of the first transfer taken for the device
  std::optional<Bytes> deviceDescriptor;         // 18 bytes
  std::optional<Bytes> configurationDescriptor;  // the longest answer seen, whole
  std::map<std::uint8_t, std::string> strings;   // by string index
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::optional<std::uint8_t> iManufacturer;
  std::optional<std::uint8_t> iProduct;
  std::vector<Interface> interfaces;             // in descriptor order
  std::vector<std::uint64_t> sourceEventIDs;     // transfers a device or configuration descriptor came from

  // The captured string at iManufacturer (iProduct); absent when the index
  // or its string is.
  std::optional<std::string> manufacturer() const;
  std::optional<std::string> product() const;
  // The IDs, strings and every interface (all codes present) as an identity
  // for the known-device table.
  DeviceIdentity identity() const;
  // A device or a configuration descriptor was taken.
  bool hasDescriptors() const;
  // The configuration descriptor parsed as a configuration buffer.
  std::optional<DescriptorAnalysis> configurationAnalysis() const;

  // Among the interfaces numbered `number`, the one with the lowest
  // alternate setting (the first in descriptor order on a tie); nullptr when
  // none has the number. The pointer refers into this record.
  const Interface* interface(std::int64_t number) const&;
  const Interface* interface(std::int64_t number) const&& = delete;
  // The first interface, by ascending alternate setting and then descriptor
  // order, with an endpoint of exactly `address` (direction bit included);
  // nullptr when none has one. The pointer refers into this record.
  const Interface* interfaceContainingEndpoint(std::uint8_t address) const&;
  const Interface* interfaceContainingEndpoint(std::uint8_t address) const&& = delete;

  friend bool operator==(const CapturedDeviceInfo&, const CapturedDeviceInfo&) = default;
};

namespace CaptureDeviceContext {

// The device information of every device enumerated in a capture, keyed by
// device key. Only successful (or not failed) standard GET_DESCRIPTOR reads
// of device, configuration and string descriptors whose answer agrees with
// the type asked for are taken; the transfers are read in the order given.
std::map<std::string, CapturedDeviceInfo> devices(std::span<const TransferEvent> transfers);
// The same over a store's shared transfers (null entries are passed over).
std::map<std::string, CapturedDeviceInfo> devices(std::span<const TransferPointer> transfers);

// The interfaces of a configuration descriptor, named from `strings`.
std::vector<CapturedDeviceInfo::Interface> interfaces(ByteSpan configuration,
                                                      const std::map<std::uint8_t, std::string>& strings);

// What a live device reports of itself, as an identity: IDs, manufacturer
// and product strings and each interface's codes and name, each absent
// when the device does not report it.
DeviceIdentity identity(const USBDevice& device);

}  // namespace CaptureDeviceContext

std::size_t hashValue(const CapturedDeviceInfo::Endpoint& e);
std::size_t hashValue(const CapturedDeviceInfo::Interface& i);
std::size_t hashValue(const CapturedDeviceInfo& d);

}  // namespace pollwick

template <>
struct std::hash<pollwick::CapturedDeviceInfo> {
  std::size_t operator()(const pollwick::CapturedDeviceInfo& d) const { return pollwick::hashValue(d); }
};
template <>
struct std::hash<pollwick::CapturedDeviceInfo::Interface> {
  std::size_t operator()(const pollwick::CapturedDeviceInfo::Interface& i) const { return pollwick::hashValue(i); }
};
template <>
struct std::hash<pollwick::CapturedDeviceInfo::Endpoint> {
  std::size_t operator()(const pollwick::CapturedDeviceInfo::Endpoint& e) const { return pollwick::hashValue(e); }
};
