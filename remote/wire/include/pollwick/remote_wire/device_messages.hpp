#pragma once

// The device list a Remote Lab client mirrors, versioned by a revision
// number (the whole list, or the change from one revision to the next), and
// the request and reply for one device's descriptors. A device is known by
// `USBDevice::id`; two entries with the same id are the same device. Every
// key of these records is required.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// Every device at one revision, in the server's order.
struct DeviceList {
  std::uint64_t revision = 0;
  std::vector<USBDevice> devices;

  void writeJSON(json::Writer& writer) const;
  static DeviceList readJSON(const json::In& in);
  friend bool operator==(const DeviceList&, const DeviceList&) = default;
};

// The change from `baseRevision` to `revision` (the server sends
// `baseRevision` + 1).
struct DeviceDelta {
  std::uint64_t revision = 0;
  std::uint64_t baseRevision = 0;
  std::vector<USBDevice> connected;          // new at `revision`
  std::vector<USBDevice> updated;            // present at both, changed, with the new record
  std::vector<std::uint64_t> disconnected;   // ids gone at `revision`

  bool isEmpty() const { return connected.empty() && updated.empty() && disconnected.empty(); }

  // The change from `oldList` to `newList`. A device of the new list whose id
  // the old list holds (its first entry counts) is `updated` when any field
  // differs and left out when equal; any other is `connected`, both in the
  // new list's order. The old list's ids the new one lacks are
  // `disconnected`, in the old list's order. A change of order alone gives
  // an empty delta.
  static DeviceDelta between(const std::vector<USBDevice>& oldList, const std::vector<USBDevice>& newList,
                             std::uint64_t revision, std::uint64_t baseRevision);

  // `list` after the change: the disconnected ids removed, then each updated
  // and then each connected device put in place of the first entry with its
  // id, or appended. Survivors keep their places and new devices come last.
  // `baseRevision` is not checked here; that is the receiver's part.
  std::vector<USBDevice> apply(std::vector<USBDevice> list) const;

  void writeJSON(json::Writer& writer) const;
  static DeviceDelta readJSON(const json::In& in);
  friend bool operator==(const DeviceDelta&, const DeviceDelta&) = default;
};

struct DescriptorsRequest {
  std::uint32_t requestID = 0;
  std::uint64_t deviceID = 0;
  // False: only the descriptors the system has cached (no bus traffic);
  // true: also read them from the device, which needs a higher permission.
  bool readFromDevice = false;

  void writeJSON(json::Writer& writer) const;
  static DescriptorsRequest readJSON(const json::In& in);
  friend bool operator==(const DescriptorsRequest&, const DescriptorsRequest&) = default;
};

// The descriptor buffers obtained, each with its source, and one message for
// each read that failed.
struct DescriptorsReply {
  std::uint32_t requestID = 0;
  std::uint64_t deviceID = 0;
  std::vector<DescriptorBlob> blobs;
  std::vector<std::string> errors;

  void writeJSON(json::Writer& writer) const;
  static DescriptorsReply readJSON(const json::In& in);
  friend bool operator==(const DescriptorsReply&, const DescriptorsReply&) = default;
};

std::size_t hashValue(const DeviceList& list);
std::size_t hashValue(const DeviceDelta& delta);
std::size_t hashValue(const DescriptorsRequest& request);
std::size_t hashValue(const DescriptorsReply& reply);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DeviceList> {
  std::size_t operator()(const pollwick::DeviceList& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DeviceDelta> {
  std::size_t operator()(const pollwick::DeviceDelta& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DescriptorsRequest> {
  std::size_t operator()(const pollwick::DescriptorsRequest& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DescriptorsReply> {
  std::size_t operator()(const pollwick::DescriptorsReply& v) const { return pollwick::hashValue(v); }
};
