// The hot-plug monitor over udev: this binary runs itself under
// umockdev-wrapper, builds a mocked sysfs from a recording through umockdev's
// library, and synthesises a removal and an arrival of the deepest device.

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "backend_recording_checks.hpp"
#include "linux_umockdev_child.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

constexpr const char* hotPlugVariable = "POLLWICK_UMOCKDEV_HOTPLUG";

// The few calls of umockdev's test bed library this test makes, looked up at
// run time (the library comes with the umockdev package).
class UmockdevTestbed {
 public:
  UmockdevTestbed() {
    library_ = dlopen("libumockdev.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (library_ == nullptr) return;
    make_ = reinterpret_cast<void* (*)()>(dlsym(library_, "umockdev_testbed_new"));
    addFromString_ = reinterpret_cast<int (*)(void*, const char*, void**)>(dlsym(library_, "umockdev_testbed_add_from_string"));
    uevent_ = reinterpret_cast<void (*)(void*, const char*, const char*)>(dlsym(library_, "umockdev_testbed_uevent"));
    remove_ = reinterpret_cast<void (*)(void*, const char*)>(dlsym(library_, "umockdev_testbed_remove_device"));
    unref_ = reinterpret_cast<void (*)(void*)>(dlsym(library_, "g_object_unref"));
    if (make_ && addFromString_ && uevent_ && remove_ && unref_) testbed_ = make_();
  }
  ~UmockdevTestbed() {
    if (testbed_ != nullptr) unref_(testbed_);
  }
  UmockdevTestbed(const UmockdevTestbed&) = delete;
  UmockdevTestbed& operator=(const UmockdevTestbed&) = delete;

  bool ready() const { return testbed_ != nullptr; }
  bool add(const std::string& text) { return addFromString_(testbed_, text.c_str(), nullptr) != 0; }
  void uevent(const std::string& syspath, const char* action) { uevent_(testbed_, syspath.c_str(), action); }
  void remove(const std::string& syspath) { remove_(testbed_, syspath.c_str()); }

 private:
  void* library_ = nullptr;
  void* testbed_ = nullptr;
  void* (*make_)() = nullptr;
  int (*addFromString_)(void*, const char*, void**) = nullptr;
  void (*uevent_)(void*, const char*, const char*) = nullptr;
  void (*remove_)(void*, const char*) = nullptr;
  void (*unref_)(void*) = nullptr;
};

// The recording's block of the device at `path` ("P: <path>" up to the next
// "P: " line).
std::string deviceBlock(const std::string& text, const std::string& path) {
  const std::string start = "P: " + path + "\n";
  const auto from = text.find(start);
  if (from == std::string::npos) return {};
  const auto to = text.find("\nP: ", from + start.size());
  return text.substr(from, to == std::string::npos ? std::string::npos : to + 1 - from);
}

// The next event that isn't a re-read, waiting up to ten seconds.
std::optional<USBDeviceEvent> nextChange(USBDeviceEventStream& stream) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    auto event = stream.next(100ms);
    if (event && !std::holds_alternative<USBDeviceEvent::Updated>(event->event)) return event;
  }
  return std::nullopt;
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
    if (testing::runningInCI()) FAIL() << missing << " is missing (CI needs it)";
    GTEST_SKIP() << missing << " is not installed";
  }
  const auto file = testing::fixturesDir() / "devices" / "canon-powershot-sx200.umockdev";
  testing::expectInsidePasses("umockdev-wrapper", hotPlugVariable, file, "HotPlugInsideUmockdev");
}

}  // namespace
}  // namespace pollwick
