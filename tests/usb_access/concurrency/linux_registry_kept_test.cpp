// The Linux registry's kept readings between threads, under umockdev-wrapper:
// two threads list while a third changes devices in place and sends their
// events (which the monitor's thread takes, dropping what is kept), a fourth
// reads one device afresh, and the monitor stops while they go on.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "umockdev_inside_test.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace linux_registry_kept_test {

using namespace std::chrono_literals;

constexpr const char* variable = "POLLWICK_UMOCKDEV_KEPT_THREADS";

// Four devices on one root hub, each with a HID interface, its HID device and
// hidraw node.
std::string fourDevices() {
  const std::string usb1 = "/devices/pci0000:00/0000:00:14.0/usb1";
  std::string text;
  for (int port = 1; port <= 4; ++port) {
    const std::string device = usb1 + "/1-" + std::to_string(port);
    const std::string interface = device + "/1-" + std::to_string(port) + ":1.0";
    const std::string hid = interface + "/0003:1209:000" + std::to_string(port) + ".000" + std::to_string(port);
    text += "P: " + hid + "/hidraw/hidraw" + std::to_string(port) + "\nE: SUBSYSTEM=hidraw\n\n";
    text += "P: " + hid + "\nE: DRIVER=hid-generic\nE: SUBSYSTEM=hid\nH: report_descriptor=05010906A101C0\n\n";
    text += "P: " + interface +
            "\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\nE: SUBSYSTEM=usb\nA: bAlternateSetting= 0\n"
            "A: bInterfaceClass=03\nA: bInterfaceNumber=00\nA: bInterfaceProtocol=01\nA: bInterfaceSubClass=01\n\n";
    text += "P: " + device + "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: bConfigurationValue=1\nA: busnum=1\n" +
            "A: devnum=" + std::to_string(port + 1) + "\nA: idProduct=000" + std::to_string(port) +
            "\nA: idVendor=1209\nA: product=Device 0\nA: speed=12\nA: version= 2.00\n\n";
  }
  text += "P: " + usb1 + "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nA: busnum=1\nA: devnum=1\n\n";
  text += "P: /devices/pci0000:00/0000:00:14.0\nE: DRIVER=xhci_hcd\nE: SUBSYSTEM=pci\n";
  return text;
}

class KeptThreadsInsideUmockdev : public ::testing::Test {
 public:
  explicit KeptThreadsInsideUmockdev(const std::filesystem::path&) {}

  void TestBody() override {
    testing::UmockdevTestbed testbed;
    ASSERT_TRUE(testbed.ready()) << "umockdev's library did not load";
    ASSERT_TRUE(testbed.add(fourDevices()));
    const Date now = Date::fromUnixSeconds(1767225600);
    LinuxUSBRegistry registry;
    std::vector<RegistryEntryID> present;
    std::unique_ptr<DeviceNotifications> registration;
    ASSERT_EQ(registry.addDeviceNotifications(RegistryClass::usbHostDevice, std::make_shared<ManualExecutor>(),
                                              [](RegistryEntryID) {}, [](RegistryEntryID) {}, present, registration),
              0);
    ASSERT_EQ(present.size(), 4u);

    // The products of a listing, by port.
    const auto products = [&] {
      std::vector<std::string> out;
      const auto copy = registry.copyForReading();
      for (RegistryEntryID id : copy->matchingServices(RegistryClass::usbHostDevice)) {
        const USBDevice d = RegistryReading::device(*copy, id, now);
        out.push_back(d.product.get() != nullptr ? *d.product.get() : "-");
      }
      return out;
    };

    std::atomic<bool> done{false};
    std::atomic<int> listings{0};
    std::atomic<int> short_{0};
    const auto lister = [&] {
      while (!done.load()) {
        if (products().size() != 4) short_.fetch_add(1);
        listings.fetch_add(1);
      }
    };
    std::thread a(lister);
    std::thread b(lister);
    std::thread fresh([&] {
      while (!done.load()) {
        const auto copy = registry.copyForReading(present[1], RegistryReadingMode::afresh);
        if (copy == nullptr || !copy->hasEntry(present[1])) short_.fetch_add(1);
      }
    });
    // Each change shows once its event has been taken (the next waits for
    // that: umockdev's sender gives up when the monitor's socket is full).
    const std::string usb1 = "/sys/devices/pci0000:00/0000:00:14.0/usb1";
    std::vector<std::string> expected(4, "Device 0");
    for (int round = 1; round <= 40; ++round) {
      const int port = 1 + round % 4;
      const std::string device = usb1 + "/1-" + std::to_string(port);
      const std::string name = "Device " + std::to_string(round);
      testbed.setAttribute(device, "product", name);
      // The event for the device, its interface or its HID device, in turn.
      const std::string interface = device + "/1-" + std::to_string(port) + ":1.0";
      const std::string hid = interface + "/0003:1209:000" + std::to_string(port) + ".000" + std::to_string(port);
      testbed.uevent(round % 3 == 0 ? device : round % 3 == 1 ? interface : hid, "change");
      expected[static_cast<std::size_t>(port - 1)] = name;
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (products() != expected && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      if (products() != expected) {
        ADD_FAILURE() << "round " << round << ": " << name << " did not show";
        break;
      }
    }
    registration.reset();
    testbed.setAttribute(usb1 + "/1-1", "product", "Device 61");
    EXPECT_EQ(products()[0], "Device 61") << "read afresh once the monitor has stopped";
    done.store(true);
    a.join();
    b.join();
    fresh.join();
    EXPECT_GT(listings.load(), 0);
    EXPECT_EQ(short_.load(), 0);
  }
};

const bool registered = testing::registerInsideTest<KeptThreadsInsideUmockdev>(
    variable, "LinuxRegistryKeptThreadsInsideUmockdev", "ListWhileEventsDrop", __FILE__, __LINE__);

TEST(LinuxRegistryKeptConcurrency, ListingsWhileEventsDropWhatIsKept) {
  if (registered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_TOOLS("umockdev-wrapper");
  testing::expectInsidePasses("umockdev-wrapper", variable, "four-devices", "LinuxRegistryKeptThreadsInsideUmockdev");
}

}  // namespace linux_registry_kept_test
}  // namespace pollwick
