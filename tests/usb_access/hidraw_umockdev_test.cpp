// The HID listener over the Linux backend under umockdev-run with the
// README's recording (docs/recordings): the recorded board's hidraw node is
// found, opened and listened to, and a HID report command is then ready to
// go. A mocked sysfs has no "device" link beside a hidraw node, which the
// kernel always makes, so the node's HID device is found from its folder.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "external_tools.hpp"
#include "pollwick/capture/capture_clock.hpp"
#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/device_command_executor.hpp"
#include "pollwick/usb_access/hid_input_monitor.hpp"
#include "pollwick/usb_access/linux_usb_registry.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "test_paths.hpp"
#include "umockdev_inside_test.hpp"

namespace pollwick {
namespace hidraw_umockdev_test {

constexpr const char* childVariable = "POLLWICK_HIDRAW_UMOCKDEV_CHILD";

std::filesystem::path readmeRecording() {
  return testing::sourceDir() / "docs" / "recordings" / "hub_and_hid_device.umockdev";
}

class HidrawInsideUmockdev : public ::testing::Test {
 public:
  explicit HidrawInsideUmockdev(std::filesystem::path) {}

  void TestBody() override {
    const USBBackendPlatform platform = linuxUSBBackendPlatform();
    PlatformUSBBackend backend(platform, nullptr);
    std::optional<USBDevice> board;
    for (const USBDevice& d : backend.devices()) {
      if (d.vidPidText() == "1209:0001") board = d;
    }
    ASSERT_TRUE(board.has_value());
    ASSERT_FALSE(board->hidInterfaceNumbers().empty());

    const auto registry = std::dynamic_pointer_cast<LinuxUSBRegistry>(platform.registry);
    ASSERT_NE(registry, nullptr);
    const auto hid = linuxHIDAccess(registry);
    EXPECT_EQ(HIDInputMonitor::listenAccess(*hid, *board), HIDListenAccess::granted);

    auto world = std::make_shared<ManualExecutor>();
    auto pipeline = std::make_shared<CapturePipeline>(
        CaptureClock(0, std::make_shared<ClockUptimeSource>(world->clock())), 0.0, 100, world);
    const auto listener =
        HIDInputMonitor::create(*board, pipeline, {{0, 0x81}}, {hid, platform.registry, SerialExecutor::create()});
    listener->start();
    EXPECT_TRUE(listener->isRunning());
    EXPECT_EQ(listener->matchedDeviceCount(), 1);
    EXPECT_EQ(listener->lastError(), std::nullopt);
    EXPECT_TRUE(listener->hasHIDDevice(0));

    // With its node open, a report command is ready to go.
    auto executor = DeviceCommandExecutor::create(
        *board, pipeline, [] { return TargetDeviceFacts{}; }, [listener] { return listener; },
        [](std::int64_t) { return std::shared_ptr<InterfaceMonitor>(); },
        {platform.registry, platform.userClients, world, world});
    CommandDefinition light;
    light.name = "Light";
    light.transport = CommandTransport::hidOutputReport(0);
    light.interfaceNumber = 0;
    light.timeoutMs = 1000;
    EXPECT_EQ(executor->readiness(light), std::nullopt);
    listener->stop();
  }
};

const bool insideRegistered = testing::registerInsideTest<HidrawInsideUmockdev>(
    childVariable, "HidrawInsideUmockdev", "ListensToTheRecordedNode", __FILE__, __LINE__);

TEST(HidrawUnderUmockdev, TheListenerOpensTheReadmeRecordingsHidrawNode) {
  if (insideRegistered) GTEST_SKIP() << "inside umockdev";
  POLLWICK_REQUIRE_TOOLS("umockdev-run");
  const std::filesystem::path file = readmeRecording();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  testing::expectInsidePasses("umockdev-run --device " + testing::shellQuoted(file.string()) + " --", childVariable,
                              file, "HidrawInsideUmockdev");
}

}  // namespace hidraw_umockdev_test
}  // namespace pollwick
