// The Linux registry read in one go (copyForReading: every entry, or one
// device) answers exactly as the registry does call by call, over each real
// recording under umockdev-run: the device list, each device's own record,
// the topology and every entry's class, name, paths and properties. And the
// registry's own sysfs reading gives what libudev gives of the same files,
// for values that end in "\r\n", hold a NUL or are empty, and for a driver
// named only in the uevent file.

#include <libudev.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "linux_umockdev_child.hpp"
#include "pollwick/usb_access/bus_topology.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

namespace pollwick {
namespace linux_registry_copy_test {

constexpr const char* childVariable = "POLLWICK_UMOCKDEV_COPY";

std::vector<USBDevice> listOf(USBRegistryAccess& registry, Date now) {
  std::vector<USBDevice> out;
  for (RegistryEntryID id : registry.matchingServices(RegistryClass::usbHostDevice)) {
    out.push_back(RegistryReading::device(registry, id, now));
  }
  return out;
}

// Every entry below the root, through both planes.
std::vector<RegistryEntryID> everyEntry(USBRegistryAccess& registry) {
  std::vector<RegistryEntryID> out;
  std::vector<RegistryEntryID> stack{registry.rootEntry()};
  while (!stack.empty()) {
    const RegistryEntryID id = stack.back();
    stack.pop_back();
    if (std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(id);
    for (RegistryPlane plane : {RegistryPlane::service, RegistryPlane::usb}) {
      for (RegistryEntryID child : registry.children(id, plane)) stack.push_back(child);
    }
  }
  return out;
}

class CopyInsideUmockdev : public ::testing::Test {
 public:
  explicit CopyInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    const Date now = Date::fromUnixSeconds(1767225600);
    LinuxUSBRegistry registry;
    const std::vector<USBDevice> direct = listOf(registry, now);
    ASSERT_GE(direct.size(), 2u) << "a hub and a device at least";

    const auto copy = registry.copyForReading();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(listOf(*copy, now), direct);
    EXPECT_EQ(BusTopology::build(*copy, now), BusTopology::build(registry, now));
    const auto entries = everyEntry(registry);
    EXPECT_EQ(everyEntry(*copy), entries);
    for (RegistryEntryID id : entries) {
      SCOPED_TRACE(registry.entryPath(id, RegistryPlane::service).value_or("?"));
      EXPECT_EQ(copy->hasEntry(id), registry.hasEntry(id));
      EXPECT_EQ(copy->className(id), registry.className(id));
      EXPECT_EQ(copy->entryName(id), registry.entryName(id));
      EXPECT_EQ(copy->conformsTo(id, LinuxUSBRegistry::hidDeviceClass),
                registry.conformsTo(id, LinuxUSBRegistry::hidDeviceClass));
      for (RegistryPlane plane : {RegistryPlane::service, RegistryPlane::usb}) {
        EXPECT_EQ(copy->entryPath(id, plane), registry.entryPath(id, plane));
        EXPECT_EQ(copy->parent(id, plane), registry.parent(id, plane));
      }
      EXPECT_EQ(copy->properties(id), registry.properties(id));
    }

    // One device's copy gives the device's record and nothing else.
    for (const USBDevice& d : direct) {
      SCOPED_TRACE(d.captureLabel());
      const auto one = registry.copyForReading(d.id);
      ASSERT_NE(one, nullptr);
      EXPECT_EQ(RegistryReading::device(*one, d.id, now), d);
      if (d.parentID) {
        EXPECT_FALSE(one->hasEntry(*d.parentID)) << "entries above it answer as gone";
      }
    }
    EXPECT_EQ(registry.copyForReading(registry.rootEntry()), nullptr) << "the root is no device";
    EXPECT_EQ(listOf(registry, now), direct) << "one device's copy leaves the registry's IDs as they were";
  }

 private:
  std::filesystem::path recording_;
};

const bool insideRegistered = testing::registerInsideTest<CopyInsideUmockdev>(
    childVariable, "LinuxRegistryCopyInsideUmockdev", "AnswersAsTheRegistry", __FILE__, __LINE__);

TEST(LinuxRegistryCopyUnderUmockdev, AnswersAsTheRegistryCallByCall) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  std::string missing;
  if (!testing::toolsPresent({"umockdev-run"}, missing)) {
    if (testing::runningInCI()) FAIL() << missing << " is missing (CI needs it)";
    GTEST_SKIP() << missing << " is not installed";
  }
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --", childVariable,
                                file, "LinuxRegistryCopyInsideUmockdev");
  }
}

// A device whose texts end oddly, and an interface whose driver only its
// uevent file names.
constexpr const char* oddValues = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: DRIVER=usbfs
E: SUBSYSTEM=usb
A: bAlternateSetting= 0
A: bInterfaceClass=ff
A: bInterfaceNumber=00
A: bInterfaceProtocol=00
A: bInterfaceSubClass=00
H: interface=44617461200D0A

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
E: BUSNUM=001
E: DEVNUM=002
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: bDeviceClass=ff\n
A: bMaxPacketSize0=64\n
A: busnum=1\n
A: devnum=2\n
A: idProduct=0001\n
A: idVendor=1209\n
H: manufacturer=57696467657420436F0D0A
H: product=41636D6500786E0A
H: serial=0A
A: removable=fixed\n
A: speed=480\n
A: version= 2.00\n
L: driver=../../../../../bus/usb/drivers/usb

P: /devices/pci0000:00/0000:00:14.0/usb1
E: BUSNUM=001
E: DEVNUM=001
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: busnum=1\n
A: devnum=1\n
A: product=xHCI Host Controller\n
L: driver=../../../../bus/usb/drivers/usb

P: /devices/pci0000:00/0000:00:14.0
E: DRIVER=xhci_hcd
E: SUBSYSTEM=pci
L: driver=../../../bus/pci/drivers/xhci_hcd
)";

constexpr const char* oddVariable = "POLLWICK_UMOCKDEV_ODD";

class OddValuesInsideUmockdev : public ::testing::Test {
 public:
  explicit OddValuesInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    udev* context = udev_new();
    ASSERT_NE(context, nullptr);
    udev_device* device = udev_device_new_from_syspath(context, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
    udev_device* interface =
        udev_device_new_from_syspath(context, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0");
    ASSERT_NE(device, nullptr);
    ASSERT_NE(interface, nullptr);
    // libudev's text of an attribute, as a property: none when missing or empty.
    const auto expected = [](udev_device* d, const char* attribute) -> std::optional<PropertyValue> {
      const char* value = udev_device_get_sysattr_value(d, attribute);
      if (value == nullptr || *value == '\0') return std::nullopt;
      return PropertyValue{std::string(value)};
    };
    const auto find = [](const PropertyValue::Dictionary& p, std::string_view key) -> std::optional<PropertyValue> {
      for (const PropertyEntry& e : p) {
        if (e.key == key) return e.value;
      }
      return std::nullopt;
    };

    LinuxUSBRegistry registry;
    const auto copy = registry.copyForReading();
    ASSERT_NE(copy, nullptr);
    for (USBRegistryAccess* reader : {static_cast<USBRegistryAccess*>(&registry), copy.get()}) {
      const auto devices = reader->matchingServices(RegistryClass::usbHostDevice);
      ASSERT_EQ(devices.size(), 1u);
      const auto p = reader->properties(devices[0]).value_or(PropertyValue::Dictionary{});
      EXPECT_EQ(find(p, RegistryKey::vendorString), expected(device, "manufacturer"));
      EXPECT_EQ(find(p, RegistryKey::productString), expected(device, "product"));
      EXPECT_EQ(find(p, RegistryKey::serialNumberString), expected(device, "serial"));
      EXPECT_EQ(find(p, RegistryKey::productString), PropertyValue{std::string("Acme")}) << "up to the NUL";

      const auto interfaces = reader->matchingServices(RegistryClass::usbHostInterface);
      ASSERT_EQ(interfaces.size(), 1u);
      const auto ip = reader->properties(interfaces[0]).value_or(PropertyValue::Dictionary{});
      EXPECT_EQ(find(ip, RegistryKey::interfaceString), expected(interface, "interface"));
      const auto drivers = reader->children(interfaces[0], RegistryPlane::service);
      ASSERT_EQ(drivers.size(), 1u);
      const char* driver = udev_device_get_driver(interface);
      if (driver == nullptr) driver = udev_device_get_property_value(interface, "DRIVER");
      ASSERT_NE(driver, nullptr);
      EXPECT_EQ(reader->className(drivers[0]), std::string(driver));
      EXPECT_EQ(reader->className(reader->parent(devices[0], RegistryPlane::usb).value_or(0)), "xhci_hcd");
    }
    udev_device_unref(interface);
    udev_device_unref(device);
    udev_unref(context);
  }

 private:
  std::filesystem::path recording_;
};

const bool oddRegistered = testing::registerInsideTest<OddValuesInsideUmockdev>(
    oddVariable, "LinuxRegistryOddValuesInsideUmockdev", "ReadAsLibudevReadsThem", __FILE__, __LINE__);

TEST(LinuxRegistryUnderUmockdev, ReadsOddValuesAsLibudevDoes) {
  if (oddRegistered) GTEST_SKIP() << "inside umockdev";
  std::string missing;
  if (!testing::toolsPresent({"umockdev-run"}, missing)) {
    if (testing::runningInCI()) FAIL() << missing << " is missing (CI needs it)";
    GTEST_SKIP() << missing << " is not installed";
  }
  testing::TemporaryFolder folder;
  const auto file = folder.path() / "odd-values.umockdev";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(oddValues, out);
    std::fclose(out);
  }
  testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --", oddVariable,
                              file, "LinuxRegistryOddValuesInsideUmockdev");
}

}  // namespace linux_registry_copy_test
}  // namespace pollwick
