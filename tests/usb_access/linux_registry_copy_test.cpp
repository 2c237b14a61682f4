// The Linux registry read in one go (copyForReading: every entry, or one
// device) answers exactly as the registry does call by call, over each real
// recording under umockdev-run: the device list, each device's own record,
// the topology and every entry's class, name, paths and properties. And the
// registry's own sysfs reading gives what libudev gives of the same files,
// for values that end in "\r\n", hold a NUL or are empty, and for a driver
// named only in the uevent file. While a udev monitor runs, the registry
// keeps what it read until an event for the device comes: a reading from it
// answers as one made afresh, and under umockdev-wrapper a test bed whose
// attributes change in place shows what an event drops and what it keeps.

#include <libudev.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "umockdev_inside_test.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/bus_topology.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access/usb_device_events.hpp"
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

// `copy` answers every call as `reference` does: the device list, the
// topology and every entry's class, name, paths and properties.
void expectAnswersAlike(USBRegistryAccess& copy, USBRegistryAccess& reference, Date now) {
  EXPECT_EQ(listOf(copy, now), listOf(reference, now));
  EXPECT_EQ(BusTopology::build(copy, now), BusTopology::build(reference, now));
  const auto entries = everyEntry(reference);
  EXPECT_EQ(everyEntry(copy), entries);
  for (RegistryEntryID id : entries) {
    SCOPED_TRACE(reference.entryPath(id, RegistryPlane::service).value_or("?"));
    EXPECT_EQ(copy.hasEntry(id), reference.hasEntry(id));
    EXPECT_EQ(copy.className(id), reference.className(id));
    EXPECT_EQ(copy.entryName(id), reference.entryName(id));
    EXPECT_EQ(copy.conformsTo(id, LinuxUSBRegistry::hidDeviceClass),
              reference.conformsTo(id, LinuxUSBRegistry::hidDeviceClass));
    for (RegistryPlane plane : {RegistryPlane::service, RegistryPlane::usb}) {
      EXPECT_EQ(copy.entryPath(id, plane), reference.entryPath(id, plane));
      EXPECT_EQ(copy.parent(id, plane), reference.parent(id, plane));
    }
    EXPECT_EQ(copy.properties(id), reference.properties(id));
  }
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
    expectAnswersAlike(*copy, registry, now);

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

    // While a udev monitor runs, a reading answers from what the registry
    // keeps, exactly as one made afresh.
    std::vector<RegistryEntryID> present;
    std::unique_ptr<DeviceNotifications> registration;
    ASSERT_EQ(registry.addDeviceNotifications(RegistryClass::usbHostDevice, std::make_shared<ManualExecutor>(),
                                              [](RegistryEntryID) {}, [](RegistryEntryID) {}, present, registration),
              0);
    (void)registry.copyForReading();
    const auto kept = registry.copyForReading();
    const auto fresh = registry.copyForReading(std::nullopt, RegistryReadingMode::afresh);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(fresh, nullptr);
    expectAnswersAlike(*kept, *fresh, now);
    EXPECT_EQ(listOf(*kept, now), direct);
    for (const USBDevice& d : direct) {
      const auto one = registry.copyForReading(d.id);
      ASSERT_NE(one, nullptr);
      EXPECT_EQ(RegistryReading::device(*one, d.id, now), d);
    }
  }

 private:
  std::filesystem::path recording_;
};

const bool insideRegistered = testing::registerInsideTest<CopyInsideUmockdev>(
    childVariable, "LinuxRegistryCopyInsideUmockdev", "AnswersAsTheRegistry", __FILE__, __LINE__);

TEST(LinuxRegistryCopyUnderUmockdev, AnswersAsTheRegistryCallByCall) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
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
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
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

// Two devices on one root hub: a keyboard (1-1) with a HID interface, its HID
// device and hidraw node, and a data logger (1-2) with a vendor interface.
constexpr const char* twoDevices = R"(P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:1209:0001.0001/hidraw/hidraw0
N: hidraw0
E: DEVNAME=/dev/hidraw0
E: SUBSYSTEM=hidraw
A: dev=241:0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/0003:1209:0001.0001
E: DRIVER=hid-generic
E: HID_ID=0003:00001209:00000001
E: SUBSYSTEM=hid
L: driver=../../../../../../../bus/hid/drivers/hid-generic
H: report_descriptor=05010906A101C0

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0
E: DEVTYPE=usb_interface
E: DRIVER=usbhid
E: SUBSYSTEM=usb
A: bAlternateSetting= 0
A: bInterfaceClass=03
A: bInterfaceNumber=00
A: bInterfaceProtocol=01
A: bInterfaceSubClass=01
L: driver=../../../../../../bus/usb/drivers/usbhid

P: /devices/pci0000:00/0000:00:14.0/usb1/1-1
E: BUSNUM=001
E: DEVNUM=002
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: bConfigurationValue=1
A: bDeviceClass=00
A: busnum=1
A: devnum=2
A: idProduct=0001
A: idVendor=1209
A: manufacturer=Quillory
A: product=Keyboard
A: speed=12
A: version= 2.00
L: driver=../../../../../bus/usb/drivers/usb

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0
E: DEVTYPE=usb_interface
E: SUBSYSTEM=usb
A: bAlternateSetting= 0
A: bInterfaceClass=ff
A: bInterfaceNumber=00
A: bInterfaceProtocol=00
A: bInterfaceSubClass=00
A: interface=Data

P: /devices/pci0000:00/0000:00:14.0/usb1/1-2
E: BUSNUM=001
E: DEVNUM=003
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: bConfigurationValue=1
A: bDeviceClass=ff
A: busnum=1
A: devnum=3
A: idProduct=0002
A: idVendor=1209
A: manufacturer=Brackwell Labs
A: product=Logger A
A: serial=SN-A
A: speed=480
A: version= 2.00
L: driver=../../../../../bus/usb/drivers/usb

P: /devices/pci0000:00/0000:00:14.0/usb1
E: BUSNUM=001
E: DEVNUM=001
E: DEVTYPE=usb_device
E: SUBSYSTEM=usb
A: busnum=1
A: devnum=1
A: product=xHCI Host Controller
L: driver=../../../../bus/usb/drivers/usb

P: /devices/pci0000:00/0000:00:14.0
E: DRIVER=xhci_hcd
E: SUBSYSTEM=pci
L: driver=../../../bus/pci/drivers/xhci_hcd
)";

constexpr const char* keptVariable = "POLLWICK_UMOCKDEV_KEPT";
const std::string usb1 = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
const std::string keyboard = usb1 + "/1-1";
const std::string keyboardInterface = keyboard + "/1-1:1.0";
const std::string keyboardHID = keyboardInterface + "/0003:1209:0001.0001";
const std::string keyboardHidraw = keyboardHID + "/hidraw/hidraw0";
const std::string logger = usb1 + "/1-2";
const std::string loggerInterface = logger + "/1-2:1.0";

std::string textOf(const Observed<std::string>& value) { return value.get() != nullptr ? *value.get() : "-"; }

// Whether `holds` comes true within ten seconds (the monitor's thread takes
// the events in its own time).
bool eventually(const std::function<bool()>& holds) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class KeptInsideUmockdev : public ::testing::Test {
 public:
  explicit KeptInsideUmockdev(const std::filesystem::path&) {}

  void TestBody() override {
    testing::UmockdevTestbed testbed;
    ASSERT_TRUE(testbed.ready()) << "umockdev's library did not load";
    ASSERT_TRUE(testbed.add(twoDevices));
    const Date now = Date::fromUnixSeconds(1767225600);
    LinuxUSBRegistry registry;
    // The device at `sysname` as a listing shows it.
    const auto device = [&](const std::string& sysname) {
      const auto copy = registry.copyForReading();
      for (RegistryEntryID id : copy->matchingServices(RegistryClass::usbHostDevice)) {
        if (registry.sysfsName(id) == sysname) return RegistryReading::device(*copy, id, now);
      }
      return USBDevice{};
    };
    const auto product = [&](const std::string& sysname) { return textOf(device(sysname).product); };
    ASSERT_EQ(product("1-2"), "Logger A");

    // Without a monitor every reading reads sysfs.
    testbed.setAttribute(logger, "product", "Logger B");
    EXPECT_EQ(product("1-2"), "Logger B");

    std::vector<RegistryEntryID> present;
    std::unique_ptr<DeviceNotifications> registration;
    ASSERT_EQ(registry.addDeviceNotifications(RegistryClass::usbHostDevice, std::make_shared<ManualExecutor>(),
                                              [](RegistryEntryID) {}, [](RegistryEntryID) {}, present, registration),
              0);
    ASSERT_EQ(present.size(), 2u);
    EXPECT_EQ(product("1-2"), "Logger B");
    EXPECT_EQ(product("1-1"), "Keyboard");
    testbed.setAttribute(logger, "product", "Logger C");
    testbed.setAttribute(logger, "serial", "SN-C");
    EXPECT_EQ(product("1-2"), "Logger B") << "kept while no event tells of a change";

    // What changes without an event is read every time: the configuration
    // and the interface's alternate setting with what sysfs shows of it.
    testbed.setAttribute(logger, "bConfigurationValue", "2");
    testbed.setAttribute(loggerInterface, "bAlternateSetting", " 1");
    testbed.setAttribute(loggerInterface, "bInterfaceClass", "fe");
    testbed.setAttribute(loggerInterface, "interface", "Data, alternate 1");
    {
      const USBDevice d = device("1-2");
      EXPECT_EQ(textOf(d.product), "Logger B");
      ASSERT_NE(d.currentConfiguration.get(), nullptr);
      EXPECT_EQ(*d.currentConfiguration.get(), 2);
      ASSERT_EQ(d.interfaces.size(), 1u);
      ASSERT_NE(d.interfaces[0].alternateSetting.get(), nullptr);
      EXPECT_EQ(*d.interfaces[0].alternateSetting.get(), 1);
      ASSERT_NE(d.interfaces[0].interfaceClass.get(), nullptr);
      EXPECT_EQ(*d.interfaces[0].interfaceClass.get(), 0xfe);
      EXPECT_EQ(textOf(d.interfaces[0].name), "Data, alternate 1");
    }

    // An event of any action for the device, or for anything beneath it,
    // drops what is kept of the device; the other device keeps its facts.
    const std::pair<const std::string*, const char*> events[] = {
        {&keyboardHidraw, "change"}, {&keyboardHID, "unbind"}, {&keyboardHID, "bind"},
        {&keyboardInterface, "change"}, {&keyboardInterface, "unbind"}, {&keyboard, "change"},
        {&keyboardInterface, "offline"}};
    int round = 0;
    for (const auto& [path, action] : events) {
      SCOPED_TRACE(std::string(action) + " " + *path);
      const std::string name = "Keyboard " + std::to_string(++round);
      testbed.setAttribute(keyboard, "product", name);
      testbed.uevent(*path, action);
      EXPECT_TRUE(eventually([&] { return product("1-1") == name; }));
      EXPECT_EQ(product("1-2"), "Logger B");
    }
    testbed.uevent(logger, "change");
    EXPECT_TRUE(eventually([&] { return product("1-2") == "Logger C"; }));
    EXPECT_EQ(textOf(device("1-2").serialNumber), "SN-C");

    // A copy made afresh (the hot-plug monitor's re-readings) reads sysfs,
    // and what it read is kept.
    testbed.setAttribute(logger, "product", "Logger D");
    const RegistryEntryID loggerID = device("1-2").id;
    const auto one = registry.copyForReading(loggerID, RegistryReadingMode::afresh);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(textOf(RegistryReading::device(*one, loggerID, now).product), "Logger D");
    EXPECT_EQ(product("1-2"), "Logger D");
    testbed.setAttribute(keyboard, "manufacturer", "Quillory Ltd");
    ASSERT_NE(registry.copyForReading(std::nullopt, RegistryReadingMode::afresh), nullptr);
    EXPECT_EQ(textOf(device("1-1").manufacturer), "Quillory Ltd");

    // A kept reading answers exactly as one made afresh.
    const auto kept = registry.copyForReading();
    expectAnswersAlike(*kept, *registry.copyForReading(std::nullopt, RegistryReadingMode::afresh), now);

    // A "move" drops everything.
    testbed.setAttribute(logger, "product", "Logger E");
    testbed.setAttribute(keyboard, "product", "Keyboard M");
    testbed.uevent(keyboardInterface, "move");
    EXPECT_TRUE(eventually([&] { return product("1-1") == "Keyboard M"; }));
    EXPECT_EQ(product("1-2"), "Logger E");

    // With the monitor stopped, every reading reads sysfs again.
    EXPECT_EQ(product("1-2"), "Logger E");
    testbed.setAttribute(logger, "product", "Logger F");
    EXPECT_EQ(product("1-2"), "Logger E");
    registration.reset();
    EXPECT_EQ(product("1-2"), "Logger F");
    testbed.setAttribute(logger, "product", "Logger G");
    EXPECT_EQ(product("1-2"), "Logger G");

    // The hot-plug monitor's re-reading after an arrival reads afresh what
    // its registry keeps.
    PlatformUSBBackend backend(linuxUSBBackendPlatform(), nullptr);
    auto stream = backend.events();
    for (int i = 0; i < 2; ++i) {
      const auto event = testing::nextChange(*stream);
      ASSERT_TRUE(event.has_value() && std::holds_alternative<USBDeviceEvent::Connected>(event->event));
    }
    testbed.setAttribute(logger, "product", "Logger H");
    bool updated = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!updated && std::chrono::steady_clock::now() < until) {
      const auto event = stream->next(std::chrono::milliseconds(100));
      const auto* u = event ? std::get_if<USBDeviceEvent::Updated>(&event->event) : nullptr;
      updated = u != nullptr && textOf(u->device.product) == "Logger H";
    }
    EXPECT_TRUE(updated) << "the re-reading 0.8 s after the arrival shows the change";
  }
};

const bool keptRegistered = testing::registerInsideTest<KeptInsideUmockdev>(
    keptVariable, "LinuxRegistryKeptInsideUmockdev", "DroppedByEvents", __FILE__, __LINE__);

TEST(LinuxRegistryUnderUmockdev, KeepsWhatItReadOnlyUntilAnEventForTheDevice) {
  if (keptRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_TOOLS("umockdev-wrapper");
  // The test bed is built inside; the variable only says that it is.
  testing::expectInsidePasses("umockdev-wrapper", keptVariable, "two-devices", "LinuxRegistryKeptInsideUmockdev");
}

}  // namespace linux_registry_copy_test
}  // namespace pollwick
