// The hot-plug monitor over udev: this binary runs itself under
// umockdev-wrapper, builds a mocked sysfs from a recording through umockdev's
// library, and synthesises a removal and an arrival of the deepest device.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "backend_recording_checks.hpp"
#include "umockdev_inside_test.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* hotPlugVariable = "POLLWICK_UMOCKDEV_HOTPLUG";

using testing::nextChange;
using testing::UmockdevTestbed;

// The recording's block of the device at `path` ("P: <path>" up to the next
// "P: " line).
std::string deviceBlock(const std::string& text, const std::string& path) {
  const std::string start = "P: " + path + "\n";
  const auto from = text.find(start);
  if (from == std::string::npos) return {};
  const auto to = text.find("\nP: ", from + start.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

class HotPlugInsideUmockdev : public ::testing::Test {
 public:
  explicit HotPlugInsideUmockdev(std::filesystem::path recording) : recording_(std::move(recording)) {}

  void TestBody() override {
    std::ifstream in(recording_);
    std::stringstream text;
    text << in.rdbuf();
    UmockdevTestbed testbed;
    ASSERT_TRUE(testbed.ready()) << "umockdev's library did not load";
    ASSERT_TRUE(testbed.add(text.str()));

    PlatformUSBBackend backend(linuxUSBBackendPlatform(), nullptr);
    auto stream = backend.events();
    const auto recorded = testing::recordedDevicesByName(recording_);
    std::vector<USBDevice> connected;
    while (connected.size() < recorded.size()) {
      auto event = nextChange(*stream);
      ASSERT_TRUE(event.has_value()) << "devices present at the start arrive as connections";
      const auto* c = std::get_if<USBDeviceEvent::Connected>(&event->event);
      ASSERT_NE(c, nullptr);
      connected.push_back(c->device);
    }

    // The deepest device goes...
    const auto deepest = std::max_element(connected.begin(), connected.end(), [](const USBDevice& a, const USBDevice& b) {
      return testing::portChain(*a.locationID.get()).size() < testing::portChain(*b.locationID.get()).size();
    });
    const auto& record = recorded.at(testing::portChain(*deepest->locationID.get()));
    const std::string syspath = "/sys" + record.path;
    testbed.uevent(syspath, "remove");
    testbed.remove(syspath);
    auto gone = nextChange(*stream);
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->event, (USBDeviceEvent{USBDeviceEvent::Disconnected{deepest->id, deepest->displayName()}}).event);

    // ...and comes back as a new connection with a new entry ID.
    ASSERT_TRUE(testbed.add(deviceBlock(text.str(), record.path)));
    testbed.uevent(syspath, "add");
    auto back = nextChange(*stream);
    ASSERT_TRUE(back.has_value());
    const auto* again = std::get_if<USBDeviceEvent::Connected>(&back->event);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again->device.id, deepest->id);
    for (const USBDevice& other : connected) EXPECT_NE(again->device.id, other.id) << "IDs are never reused";
    EXPECT_EQ(again->device.locationID, deepest->locationID);
    EXPECT_EQ(again->device.vidPidText(), deepest->vidPidText());
    EXPECT_FALSE(backend.registrySnapshot(deepest->id).has_value());
    EXPECT_TRUE(backend.registrySnapshot(again->device.id).has_value());
  }

 private:
  std::filesystem::path recording_;
};

const bool hotPlugInsideRegistered = testing::registerInsideTest<HotPlugInsideUmockdev>(
    hotPlugVariable, "HotPlugInsideUmockdev", "RemovalAndArrival", __FILE__, __LINE__);

TEST(HotPlugOverUdev, SynthesisedRemovalAndArrivalUnderUmockdev) {
  if (hotPlugInsideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  std::string missing;
  if (!testing::toolsPresent({"umockdev-wrapper"}, missing)) {
    POLLWICK_SKIP_FOR_WANT(missing << " is not installed");
  }
  const auto file = testing::fixturesDir() / "devices" / "canon-powershot-sx200.umockdev";
  testing::expectInsidePasses("umockdev-wrapper", hotPlugVariable, file, "HotPlugInsideUmockdev");
}

}  // namespace
}  // namespace pollwick
