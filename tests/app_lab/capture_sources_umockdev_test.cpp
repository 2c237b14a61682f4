// The workspace model's capture sources over the Linux backend, run again
// under umockdev-run with the recorded keyboard: its HID listener starts with
// no HID interface (the recording has no hidraw node) and says why, and a
// claim of its interface is refused by the rules before anything is opened.

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "linux_app_model.hpp"
#include "test_paths.hpp"
#include "umockdev_inside_test.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::capture_sources_umockdev_test {

constexpr const char* childVariable = "POLLWICK_CAPTURE_SOURCES_UMOCKDEV_CHILD";

class KeyboardSourcesInsideUmockdev : public ::testing::Test {
 public:
  explicit KeyboardSourcesInsideUmockdev(std::filesystem::path) {}

  void TestBody() override {
    testing::LinuxAppModel machine;
    auto& model = machine.model;
    Lab& lab = model->lab();
    const auto keyboard = [&]() -> std::optional<USBDevice> {
      for (const USBDevice& d : model->devices()) {
        if (d.vidPidText() == "05F3:0007") return d;
      }
      return std::nullopt;
    };
    machine.runUntil([&] { return keyboard().has_value(); });
    ASSERT_TRUE(keyboard().has_value());
    const USBDevice keys = *keyboard();
    const auto messages = [&] {
      std::vector<std::string> out;
      for (const ConsoleEntry& e : model->console.entries()) out.push_back(e.message);
      return out;
    };

    bool started = false;
    lab.startHIDListener(keys, [&] { started = true; });
    machine.runUntil([&] { return started; });
    ASSERT_TRUE(started);
    ASSERT_TRUE(lab.hid().contains(keys.id));
    const auto& listener = *lab.hid().at(keys.id);
    EXPECT_TRUE(listener.isRunning());
    EXPECT_EQ(listener.matchedDeviceCount(), 0);
    EXPECT_EQ(listener.lastError(), std::optional<std::string>(HIDInputMonitor::noHIDDeviceText()));
    const std::string line = fmt::format("The HID listener for {} listens to no HID interface. {}",
                                         keys.displayName(), HIDInputMonitor::noHIDDeviceText());
    const auto all = messages();
    EXPECT_NE(std::find(all.begin(), all.end(), line), all.end());
    EXPECT_FALSE(lab.hidErrors().contains(keys.id));
    EXPECT_EQ(lab.activeSourceCount(), 0);

    ASSERT_FALSE(keys.interfaces.empty());
    const std::int64_t tick = lab.sourceTick();
    lab.claimInterface(keys, keys.interfaces.front());
    EXPECT_EQ(model->console.entries().back().level, ConsoleEntry::Level::warning);
    EXPECT_EQ(model->console.entries().back().message, "Pollwick doesn't claim interfaces of system input devices.");
    EXPECT_TRUE(lab.interfaces().empty());
    EXPECT_TRUE(lab.claimErrors().empty());
    EXPECT_EQ(lab.sourceTick(), tick);
  }
};

const bool insideRegistered = testing::registerInsideTest<KeyboardSourcesInsideUmockdev>(
    childVariable, "KeyboardSourcesInsideUmockdev", "ListenerWithoutNodesAndRefusedClaim", __FILE__, __LINE__);

TEST(CaptureSourcesUnderUmockdev, TheRecordedKeyboardsListenerFindsNoNodeAndItsClaimIsRefused) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_FIXTURES();
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
  const auto recording = testing::fixturesDir() / "devices" / "usbkbd.umockdev";
  testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(recording.string()) + " --",
                              childVariable, recording, "KeyboardSourcesInsideUmockdev");
}

}  // namespace pollwick::capture_sources_umockdev_test
