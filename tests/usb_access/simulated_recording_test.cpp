// Devices of the simulated bus read from sysfs recordings in umockdev's text
// format: a small recording written here, and the recordings of real devices.

#include <gtest/gtest.h>

#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/iousb.hpp"
#include "simulated_bus_support.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

namespace pollwick {
namespace {

// A root hub, a hub below it, and a device with a HID interface held by a
// driver and a vendor interface in alternate setting 1, with noise the reader
// skips.
constexpr std::string_view kRecording =
    "P: /devices/pci0000:00/0000:00:14.0\n"
    "E: DRIVER=xhci_hcd\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3\n"
    "A: busnum=3\\n\n"
    "A: devpath=0\n"
    "A: product=xHCI Host Controller\\n\n"
    "H: descriptors=12010002090000406B1D020010050302010109021900010100E0000904000001090000000705810304000C\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.1\n"
    "A: busnum=3\\n\n"
    "A: devpath=2.1\n"
    "A: speed=12\n"
    "A: bConfigurationValue=1\\n\n"
    "A: manufacturer=Quillory\\n\n"
    "A: product=Gr\xC3\xBC\xC3\x9F" "e\xFF\\n\n"
    "what is this line\n"
    "H: descriptors=120100020000000809120100000101020001"
    "09023B000201008032090400000103000000092111010001220800070581030800010904010000FF000000"
    "09040101010100000007050202400000\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.1/3-2.1:1.0\n"
    "E: DEVTYPE=usb_interface\n"
    "E: DRIVER=usbhid\n"
    "A: bInterfaceNumber=00\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.1/3-2.1:1.0/0003:1209:0001.0001\n"
    "H: report_descriptor=06A0FF0901A101C0\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-2/3-2.1/3-2.1:1.1\n"
    "E: DEVTYPE=usb_interface\n"
    "A: bInterfaceNumber=01\n"
    "A: bAlternateSetting= 1\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-2\n"
    "A: busnum=3\\n\n"
    "A: devpath=2\n"
    "A: speed=480\n"
    "H: descriptors=12010002090001400904580000010102000109021900010100E0320904000001090000000705810301000C\n"
    "\n"
    "P: /devices/pci0000:00/0000:00:14.0/usb3/3-9\n"
    "A: busnum=3\\n\n"
    "A: devpath=x.1\n"
    "H: descriptors=12010002090001400904580000010102000109021900010100E0320904000001090000000705810301000C\n";

TEST(SimulatedRecordings, ATextRecordingGivesControllersAndDevicesHubsFirst) {
  const SimulatedRecording recording = SimulatedRecordings::parse(kRecording);
  ASSERT_EQ(recording.controllers.size(), 1u);
  EXPECT_EQ(recording.controllers[0].bus, 3);
  EXPECT_EQ(recording.controllers[0].className, "xhci_hcd");
  EXPECT_EQ(recording.controllers[0].name, "xHCI Host Controller");

  ASSERT_EQ(recording.devices.size(), 2u);  // the block with a malformed device path is left out
  const SimulatedDevice& hub = recording.devices[0];
  EXPECT_EQ(hub.ports, std::vector<std::uint8_t>{2});
  EXPECT_EQ(hub.speed, USBSpeed::high);
  const SimulatedDevice& device = recording.devices[1];
  EXPECT_EQ(device.bus, 3);
  EXPECT_EQ(device.ports, (std::vector<std::uint8_t>{2, 1}));
  EXPECT_EQ(device.speed, USBSpeed::full);
  EXPECT_EQ(device.deviceWord(8), 0x1209);
  ASSERT_EQ(device.configurations.size(), 1u);
  EXPECT_EQ(device.configurations[0].size(), 59u);
  EXPECT_EQ(device.strings.at(1), "Quillory");
  EXPECT_EQ(device.strings.at(2), "Grüße\xEF\xBF\xBD");  // made valid UTF-8
  EXPECT_EQ(device.interfaceDrivers, (std::map<std::uint8_t, std::string>{{0, "usbhid"}}));
  EXPECT_EQ(device.reportDescriptors.at(0), (Bytes{0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0xC0}));
  EXPECT_EQ(device.alternateSettings, (std::map<std::uint8_t, std::uint8_t>{{1, 1}}));

  // On the bus: the interface in its recorded setting, the driver's
  // interface refused, the free one claimable.
  testing::SimulatedWorld w;
  const auto ids = w.bus.attachRecording(recording);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(w.bus.parent(ids[1], RegistryPlane::usb), ids[0]);
  EXPECT_EQ(w.bus.className(*w.bus.parent(ids[0], RegistryPlane::usb)), "xhci_hcd");
  EXPECT_EQ(w.bus.property(ids[1], RegistryKey::locationID), testing::propertyNumber(0x03210000));
  const auto vendor = *w.bus.interfaceEntry(ids[1], 1);
  EXPECT_EQ(w.bus.property(vendor, RegistryKey::alternateSetting), testing::propertyNumber(1));
  EXPECT_EQ(w.bus.property(vendor, RegistryKey::interfaceClass), testing::propertyNumber(1));
  ioUSBInterfaceContext* context = nullptr;
  EXPECT_EQ(ioUSBOpenInterface(w.bus, *w.bus.interfaceEntry(ids[1], 0), &context), IOReturn::exclusiveAccess);
  ASSERT_EQ(ioUSBOpenInterface(w.bus, vendor, &context), IOReturn::success);
  std::uint8_t address = 0;
  EXPECT_EQ(ioUSBPipeCount(context), 1);
  EXPECT_EQ(ioUSBPipeProperties(context, 1, &address, nullptr, nullptr, nullptr), IOReturn::success);
  EXPECT_EQ(address, 0x02);
  ioUSBCloseInterface(context);
}

TEST(SimulatedRecordings, WhatIsNotARecordingGivesNothing) {
  for (std::string_view text : {"", "\n\n", "garbage", "A: busnum=1\nH: descriptors=12\n", "P: /x\nH: descriptors=zz\n",
                                "P: /x\nA: busnum=999\nA: devpath=1\nH: descriptors=1201\n"}) {
    const auto recording = SimulatedRecordings::parse(text);
    EXPECT_TRUE(recording.devices.empty()) << text;
    EXPECT_TRUE(recording.controllers.empty()) << text;
  }
  EXPECT_THROW(SimulatedRecordings::read("/nonexistent/recording.umockdev"), FileSystemFailure);
}

// Every recording of a real device: its devices on the bus with the recorded
// descriptors, facts and wiring.
TEST(SimulatedRecordings, RecordedDevicesAppearOnTheBusAsRecorded) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto files = testing::umockdevRecordings();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const SimulatedRecording recording = SimulatedRecordings::read(file);
    std::map<std::string, testing::RecordedUSBDevice> recorded;  // by devpath
    for (auto& d : testing::readUmockdevRecording(file)) {
      if (d.attribute("devpath") != "0") recorded[*d.attribute("devpath")] = d;
    }
    ASSERT_EQ(recording.controllers.size(), 1u);
    ASSERT_EQ(recording.devices.size(), recorded.size());

    testing::SimulatedWorld w;
    const auto ids = w.bus.attachRecording(recording);
    std::map<std::string, RegistryEntryID> byPath;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const SimulatedDevice& d = recording.devices[i];
      std::string devpath;
      for (auto port : d.ports) devpath += (devpath.empty() ? "" : ".") + std::to_string(port);
      byPath[devpath] = ids[i];
      ASSERT_EQ(recorded.count(devpath), 1u) << devpath;
      const auto& r = recorded.at(devpath);

      // The descriptors file is the device descriptor and every configuration.
      Bytes joined = d.deviceDescriptor;
      for (const auto& c : d.configurations) joined.insert(joined.end(), c.begin(), c.end());
      EXPECT_EQ(joined, r.descriptors) << devpath;
      EXPECT_EQ(w.bus.property(ids[i], RegistryKey::idVendor),
                testing::propertyNumber(std::stoi(*r.attribute("idVendor"), nullptr, 16)));
      EXPECT_EQ(w.bus.property(ids[i], RegistryKey::idProduct),
                testing::propertyNumber(std::stoi(*r.attribute("idProduct"), nullptr, 16)));
      Bytes buffer(4096, 0);
      std::uint64_t total = 0;
      ASSERT_EQ(ioUSBCopyCachedConfiguration(w.bus, ids[i], 0, buffer.data(), buffer.size(), &total),
                IOReturn::success);
      buffer.resize(total);
      EXPECT_EQ(buffer, d.configurations.at(0));
    }
    // Each device hangs from the device one port up, the first from the controller.
    for (const auto& [devpath, id] : byPath) {
      const auto dot = devpath.rfind('.');
      const auto parent = w.bus.parent(id, RegistryPlane::usb);
      if (dot == std::string::npos) {
        EXPECT_EQ(w.bus.className(*parent), recording.controllers[0].className);
      } else {
        EXPECT_EQ(parent, byPath.at(devpath.substr(0, dot))) << devpath;
      }
    }
    EXPECT_TRUE(w.bus.trafficTo().empty());
  }
}

TEST(SimulatedRecordings, TheRecordedKeyboardIsHeldByTheHIDDriver) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto recording = SimulatedRecordings::read(testing::fixturesDir() / "devices" / "usbkbd.umockdev");
  testing::SimulatedWorld w;
  w.bus.attachRecording(recording);
  const auto keyboard = w.bus.findDevice(0x05F3, 0x0007);
  ASSERT_TRUE(keyboard);
  EXPECT_EQ(w.bus.property(*keyboard, RegistryKey::locationID), testing::propertyNumber(0x01154200));
  const auto interface = w.bus.interfaceEntry(*keyboard, 0);
  ASSERT_TRUE(interface);
  const auto drivers = w.bus.children(*interface, RegistryPlane::service);
  ASSERT_EQ(drivers.size(), 1u);
  EXPECT_EQ(w.bus.className(drivers[0]), "usbhid");
  ioUSBInterfaceContext* context = nullptr;
  EXPECT_EQ(ioUSBOpenInterface(w.bus, *interface, &context), IOReturn::exclusiveAccess);
  auto manager = w.bus.createHIDManager();
  manager->setDeviceMatching({0x05F3, 0x0007, std::nullopt});
  ASSERT_EQ(manager->open(), IOReturn::success);
  EXPECT_EQ(manager->copyDevices().size(), 1u);
  EXPECT_EQ(w.bus.entryName(*w.bus.findDevice(0x05F3, 0x0081)), "Kinesis Keyboard Hub");
}

}  // namespace
}  // namespace pollwick
