#pragma once

// HID managers on Linux, over the kernel's hidraw nodes (/dev/hidrawN).
//
// A manager opens the nodes of the matching USB device read-write without
// taking them from anyone (hidraw lets every opener read every input report;
// the kernel's own drivers keep working). One thread per active manager
// waits on its nodes and hands each input report, stamped with
// CLOCK_MONOTONIC (the host time of the Linux user clients), to the
// manager's queue. A device's largest input report is worked out from its
// report descriptor. Set and get report go through write(2) and the
// HIDIOC[GS]FEATURE / HIDIOCGINPUT / HIDIOCGOUTPUT requests.
//
// Which nodes belong to which USB device is the owner's knowledge (the
// backend walks sysfs and knows the registry entries): it passes a finder.
// `Hidraw::sysfsNodes` is the plain walk of /sys/class/hidraw for owners
// without a registry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/usb_access/usb_platform.hpp"

namespace pollwick {

// One hidraw node of a HID interface of a USB device.
struct HidrawNode {
  std::filesystem::path node;                // /dev/hidraw3
  std::optional<RegistryEntryID> service;    // the registry entry of the HID device or its interface
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::optional<std::uint32_t> locationID;   // of the USB device, as the registry gives it
  // The node's folder in sysfs with every link resolved
  // (/sys/devices/.../1-2.19/1-2.19:1.0/0003:1209:0001.0004/hidraw/hidraw3):
  // the node belongs to each USB device this path passes through. Empty
  // when unknown.
  std::filesystem::path sysfsPath;
  Bytes reportDescriptor;

  // Whether the node belongs to the USB device `matching` names: below its
  // port path where both are known (the location ID is then not
  // compared), else by the vendor, product and location IDs it gives.
  bool belongsTo(const HIDMatching& matching) const;
};

// Every hidraw node there is now, from any thread.
using HidrawFinder = std::function<std::vector<HidrawNode>()>;

namespace Hidraw {

// The largest input report the descriptor declares, in bytes, with the
// report ID byte for numbered reports (at most 16384, hidraw's limit);
// nothing when it declares no input data.
std::optional<std::int64_t> maxInputReportSize(ByteSpan reportDescriptor);
// Whether the descriptor numbers its reports (any Report ID item).
bool usesReportIDs(ByteSpan reportDescriptor);

// The nodes under a sysfs class folder: vendor and product from the HID_ID
// line of each node's device/uevent, the descriptor from
// device/report_descriptor (at most 4096 bytes, the most a HID descriptor
// may have), the sysfs path from the entry's link; no service, no
// location. Without a "device" link (a mocked sysfs has none), the HID
// device is the folder above the node's "hidraw" folder. Unreadable
// entries are skipped.
std::vector<HidrawNode> sysfsNodes(const std::filesystem::path& classFolder = "/sys/class/hidraw",
                                   const std::filesystem::path& deviceFolder = "/dev");

}  // namespace Hidraw

class HidrawHIDAccess final : public HIDAccess {
 public:
  explicit HidrawHIDAccess(HidrawFinder finder);
  ~HidrawHIDAccess() override;

  std::unique_ptr<HIDManager> createHIDManager() override;
  // From the device's own nodes only: granted when each can be opened for
  // reading and writing, denied when one can't, unknown when it has none.
  HIDListenAccess checkListenAccess(const HIDMatching& device) override;
  // Linux has no prompt: whether access is granted now.
  bool requestListenAccess(const HIDMatching& device) override;

 private:
  HidrawFinder finder_;
};

}  // namespace pollwick
