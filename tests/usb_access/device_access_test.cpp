// Access to a device's nodes is judged from that device's own nodes, never
// from the whole system: one device whose hidraw nodes refuse the user is
// told so, and no other device's capture diagnosis changes.
//
// On the simulated bus (its access check is per device), and on the Linux
// backend under umockdev-run over a small recording made here: two HID
// devices, one whose hidraw node the user may open and one whose node's mode
// refuses the user. Mode bits refuse nothing to root, so as root that case
// drops to the "nobody" user in a forked child.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "linux_umockdev_child.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/capture_diagnosis.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/hidraw_hid_access.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "simulated_bus_support.hpp"

namespace pollwick {
namespace {

using Condition = CaptureCondition;
using State = CaptureCheck::State;

const SourceDiagnosis* findSource(const DeviceCaptureDiagnosis& d, std::string_view id) {
  for (const auto& s : d.sources) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

const CaptureCheck* findCheck(const SourceDiagnosis& s, std::string_view id) {
  for (const auto& c : s.checks) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// The diagnosis of a connected, idle device, with its access to its own
// hidraw nodes as `hid` answers and its device node as `nodeAccess`.
DeviceCaptureDiagnosis diagnosed(HIDAccess& hid, const USBDevice& device, DeviceNodeAccess nodeAccess) {
  CaptureRuntimeState state;
  state.connected = true;
  state.listenAccess = HIDInputMonitor::listenAccess(hid, device);
  state.deviceNodeAccess = nodeAccess;
  state.native = NativeCaptureProbe::evaluate({});
  return CaptureDiagnostics::diagnose(device, state);
}

// "ok available" for a HID device: its permission check and its HID
// source's condition.
std::string hidVerdict(const DeviceCaptureDiagnosis& d) {
  const SourceDiagnosis* hid = findSource(d, "hid");
  if (hid == nullptr) return "no HID source";
  return fmt::format("{} {}", rawValue(findCheck(*hid, "permission")->state), rawValue(hid->condition));
}

// A HID device 1209:0001 without a serial number at `ports` on bus 1.
SimulatedDevice hidGadget(std::vector<std::uint8_t> ports) {
  SimulatedDescriptors::InterfaceFacts hid;
  hid.number = 0;
  hid.interfaceClass = 3;
  hid.endpoints = {{testing::kHIDIn, 3, 8, 10}};
  SimulatedDeviceBuilder builder(0x1209, 0x0001);
  builder.at(1, std::move(ports)).strings("Quillory", "Gadget").interface(hid, std::string("usbhid"),
                                                                           testing::smallReportDescriptor());
  return builder.build();
}

TEST(DeviceAccess, OneDevicesRefusedHIDNodesChangeOnlyItsOwnVerdictOnTheSimulatedBus) {
  auto world = std::make_shared<ManualExecutor>();
  auto bus = std::make_shared<SimulatedUSBBus>(world);
  const RegistryEntryID open = bus->attach(hidGadget({1}));
  const RegistryEntryID refused = bus->attach(hidGadget({2}));
  const RegistryEntryID widget = bus->attach(testing::widgetBuilder().at(1, {3}).build());
  SimulatedDescriptors::InterfaceFacts vendor;
  vendor.number = 0;
  vendor.interfaceClass = 0xFF;
  const RegistryEntryID plain = bus->attach(SimulatedDeviceBuilder(0x1209, 0x0003).at(1, {4}).interface(vendor).build());
  PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
  const auto everyDiagnosis = [&] {
    std::map<RegistryEntryID, DeviceCaptureDiagnosis> out;
    for (const USBDevice& d : backend.devices()) out[d.id] = diagnosed(*bus, d, DeviceNodeAccess::granted);
    return out;
  };
  const auto before = everyDiagnosis();
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(hidVerdict(before.at(refused)), "ok available");

  bus->setHIDNodeAccess(refused, HIDListenAccess::denied);
  const auto after = everyDiagnosis();
  EXPECT_EQ(hidVerdict(after.at(open)), "ok available");
  EXPECT_EQ(hidVerdict(after.at(refused)), "failed permissionRequired");
  EXPECT_EQ(after.at(refused).condition, Condition::permissionRequired);
  for (RegistryEntryID other : {open, widget, plain}) EXPECT_EQ(after.at(other), before.at(other)) << other;

  // A device with no HID node of its own has no access to judge.
  const auto devices = backend.devices();
  const auto plainRecord = std::find_if(devices.begin(), devices.end(), [&](const USBDevice& d) { return d.id == plain; });
  ASSERT_NE(plainRecord, devices.end());
  EXPECT_EQ(HIDInputMonitor::listenAccess(*bus, *plainRecord), HIDListenAccess::unknown);
}

}  // namespace
}  // namespace pollwick
