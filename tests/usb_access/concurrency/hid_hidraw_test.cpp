// The hidraw side of HID managers (its reader thread runs here under the
// thread sanitizer too): report sizes from report descriptors, the
// walk of /sys/class/hidraw, and a manager whose node is a FIFO standing in
// for /dev/hidrawN, feeding a real HID listener.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/hidraw_hid_access.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

// Boot keyboard: modifiers (8 × 1 bit), a reserved byte, LEDs (output), six keys.
const Bytes keyboard{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25,
                     0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05,
                     0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91,
                     0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65,
                     0x81, 0x00, 0xC0};

TEST(HidrawReports, LargestInputReportFromTheDescriptor) {
  struct Case {
    const char* name;
    Bytes descriptor;
    std::optional<std::int64_t> size;
  };
  const Case cases[] = {
      {"boot keyboard, unnumbered", keyboard, 8},
      // ID 1: 8 × 8 bits in, 4 × 8 bits feature (not counted).
      {"numbered vendor report",
       {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
        0x95, 0x08, 0x09, 0x01, 0x81, 0x02, 0x95, 0x04, 0x09, 0x02, 0xB1, 0x02, 0xC0},
       9},
      // ID 1 has 2 bytes, ID 2 has 5 bytes (in two items).
      {"largest of two reports",
       {0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0x85, 0x02, 0x95, 0x03, 0x81, 0x02, 0x95, 0x02, 0x81, 0x02},
       6},
      // Push keeps size 8 count 4; the pushed state comes back after a change.
      {"push and pop",
       {0x75, 0x08, 0x95, 0x04, 0xA4, 0x75, 0x10, 0x95, 0x01, 0x81, 0x02, 0xB4, 0x81, 0x02}, 6},
      {"output only", {0x75, 0x08, 0x95, 0x04, 0x91, 0x02}, std::nullopt},
      {"input of no bits", {0x75, 0x00, 0x95, 0x04, 0x81, 0x02}, std::nullopt},
      {"nothing", {}, std::nullopt},
      // A 4-byte count of 32-bit fields is capped at the kernel's largest report.
      {"huge", {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02}, 16384},
  };
  for (const auto& c : cases) EXPECT_EQ(Hidraw::maxInputReportSize(c.descriptor), c.size) << c.name;
  EXPECT_FALSE(Hidraw::usesReportIDs(keyboard));
  EXPECT_TRUE(Hidraw::usesReportIDs(cases[1].descriptor));
}

class HidrawFolder : public ::testing::Test {
 protected:
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root = makePrivateTemporaryFolder("pollwick-hidraw-");
};

TEST_F(HidrawFolder, SysfsNodesAreUSBNodesWithTheirIDsAndDescriptors) {
  auto add = [&](const char* name, const char* uevent, const Bytes& descriptor) {
    const auto device = root / "class" / name / "device";
    std::filesystem::create_directories(device);
    std::ofstream(device / "uevent") << uevent;
    std::ofstream out(device / "report_descriptor", std::ios::binary);
    out.write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
  };
  add("hidraw1", "DRIVER=hid-generic\nHID_ID=0003:0000046D:0000C52B\nHID_NAME=Receiver\n", keyboard);
  add("hidraw0", "HID_ID=0005:0000046D:0000B023\n", keyboard);  // Bluetooth: not USB
  add("hidraw2", "DRIVER=hid-generic\n", keyboard);              // no IDs
  const auto nodes = Hidraw::sysfsNodes(root / "class", "/dev");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].node, std::filesystem::path("/dev/hidraw1"));
  EXPECT_EQ(nodes[0].vendorID, 0x046D);
  EXPECT_EQ(nodes[0].productID, 0xC52B);
  EXPECT_EQ(nodes[0].reportDescriptor, keyboard);
  EXPECT_EQ(nodes[0].service, std::nullopt);
  EXPECT_TRUE(Hidraw::sysfsNodes(root / "missing").empty());
}

// Two identical devices without serial numbers at 1-2.3 and 1-2.19, laid out
// as sysfs does (the class entry links into the device tree): a node
// belongs to the USB device whose folder its path passes through, even when
// the location IDs given say otherwise.
TEST_F(HidrawFolder, NodesBelongToTheDeviceTheirSysfsPathPassesThrough) {
  const Bytes nearDescriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0};
  const Bytes farDescriptor{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0};
  std::filesystem::create_directories(root / "class");
  std::filesystem::create_directories(root / "dev");
  const auto add = [&](const char* port, const char* node, const Bytes& descriptor) {
    const auto hid = root / "devices" / "usb1" / "1-2" / port / (std::string(port) + ":1.0") / "0003:1209:0001.0001";
    std::filesystem::create_directories(hid / "hidraw" / node);
    std::ofstream(hid / "uevent") << "DRIVER=hid-generic\nHID_ID=0003:00001209:00000001\n";
    std::ofstream out(hid / "report_descriptor", std::ios::binary);
    out.write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
    std::filesystem::create_directory_symlink("../..", hid / "hidraw" / node / "device");
    std::filesystem::create_directory_symlink(std::filesystem::relative(hid / "hidraw" / node, root / "class"),
                                              root / "class" / node);
    std::ofstream(root / "dev" / node) << "";
  };
  add("1-2.3", "hidraw0", nearDescriptor);
  add("1-2.19", "hidraw1", farDescriptor);
  const auto found = Hidraw::sysfsNodes(root / "class", root / "dev");
  ASSERT_EQ(found.size(), 2u);
  // What a finder knowing only the old four-bit location IDs would give:
  // both devices at 01230000.
  std::vector<HidrawNode> nodes = found;
  for (auto& n : nodes) n.locationID = 0x01230000u;
  auto hid = std::make_shared<HidrawHIDAccess>([nodes] { return nodes; });

  for (const auto& [port, descriptor] :
       {std::pair<std::string, Bytes>{"1-2.3", nearDescriptor}, std::pair<std::string, Bytes>{"1-2.19", farDescriptor}}) {
    SCOPED_TRACE(port);
    HIDMatching matching{0x1209, 0x0001, 0x01230000u, port};
    auto manager = hid->createHIDManager();
    manager->setDeviceMatching(matching);
    ASSERT_EQ(manager->open(), IOReturn::success);
    const auto devices = manager->copyDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->property(RegistryKey::reportDescriptor), PropertyValue{descriptor});
    EXPECT_EQ(hid->checkListenAccess(matching), HIDListenAccess::granted);
  }
  // A device with no node of its own: nothing to judge.
  EXPECT_EQ(hid->checkListenAccess(HIDMatching{0x1209, 0x0001, std::nullopt, std::string("1-2.4")}),
            HIDListenAccess::unknown);
  // Without a port path the location ID is all there is to match by.
  auto byLocation = hid->createHIDManager();
  byLocation->setDeviceMatching(HIDMatching{0x1209, 0x0001, 0x01230000u, std::nullopt});
  ASSERT_EQ(byLocation->open(), IOReturn::success);
  EXPECT_EQ(byLocation->copyDevices().size(), 2u);
}

// A registry where every entry is interface 0.
class InterfaceZeroRegistry final : public USBRegistryAccess {
 public:
  std::vector<RegistryEntryID> matchingServices(std::string_view) override { return {}; }
  bool hasEntry(RegistryEntryID) override { return true; }
  RegistryEntryID rootEntry() override { return 0; }
  std::optional<std::string> className(RegistryEntryID) override { return std::nullopt; }
  bool conformsTo(RegistryEntryID, std::string_view) override { return false; }
  std::optional<std::string> entryName(RegistryEntryID) override { return std::nullopt; }
  std::optional<std::string> entryPath(RegistryEntryID, RegistryPlane) override { return std::nullopt; }
  std::optional<PropertyValue::Dictionary> properties(RegistryEntryID) override { return std::nullopt; }
  std::optional<PropertyValue> property(RegistryEntryID, std::string_view key) override {
    if (key == RegistryKey::interfaceNumber) return PropertyValue{PropertyValue::Number{std::int64_t{0}}};
    return std::nullopt;
  }
  std::optional<RegistryEntryID> parent(RegistryEntryID, RegistryPlane) override { return std::nullopt; }
  std::vector<RegistryEntryID> children(RegistryEntryID, RegistryPlane) override { return {}; }
};

TEST_F(HidrawFolder, AListenerReadsInputReportsFromTheNode) {
  const auto fifo = root / "hidraw7";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HidrawNode node;
  node.node = fifo;
  node.service = 42;
  node.vendorID = 0x1209;
  node.productID = 0x0001;
  node.reportDescriptor = keyboard;
  auto hid = std::make_shared<HidrawHIDAccess>([node] { return std::vector<HidrawNode>{node}; });
  EXPECT_EQ(hid->checkListenAccess({}), HIDListenAccess::granted);

  auto queue = SerialExecutor::create();
  auto pipeline = std::make_shared<CapturePipeline>(CaptureClock::startingNow(), 0.05, 1000, queue);
  USBDevice device;
  device.id = 7;
  device.vendorID = std::uint16_t{0x1209};
  device.productID = std::uint16_t{0x0001};
  auto monitor = HIDInputMonitor::create(device, pipeline, {{0, 0x81}},
                                         {hid, std::make_shared<InterfaceZeroRegistry>(), queue},
                                         PayloadPolicy::DeviceTraits{.recordingAllowedUntilQuit = true});
  monitor->start();
  EXPECT_EQ(monitor->matchedDeviceCount(), 1);

  // The device sends one report (the node is read-write, so our own write
  // comes back as the device's report).
  EXPECT_EQ(monitor->setReport(0, 0, Bytes{0, 0, 4, 0, 0, 0, 0, 0}, HIDReportType::output), IOReturn::success);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (monitor->reportCount() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  // A FIFO takes no feature requests.
  EXPECT_NE(monitor->getReport(0, HIDReportType::feature, 1, 4).first, IOReturn::success);
  monitor->stop();
  const auto events = pipeline->drain(true).events;
  ASSERT_EQ(events.size(), 1u);
  // An unnumbered report: hidraw's leading 0 written for it comes back first.
  EXPECT_EQ(events[0]->payload, PayloadState::captured({0, 0, 0, 4, 0, 0, 0, 0}, 8));
  EXPECT_EQ(events[0]->reportID, std::nullopt);
  EXPECT_EQ(events[0]->interfaceNumber, Observed<std::int64_t>(0));
  EXPECT_EQ(events[0]->endpointAddress, Observed<std::uint8_t>(0x81));
  queue->stop();
}

}  // namespace
}  // namespace pollwick
