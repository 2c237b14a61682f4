// The backend over the simulated bus shows each real recording as recorded;
// linux_umockdev_test.cpp runs the same checks on the Linux backend.

#include <gtest/gtest.h>

#include "backend_recording_checks.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {
namespace {

TEST(BackendOverSimulatorRecordings, ShowsEachRecordingAsRecorded) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    auto world = std::make_shared<ManualExecutor>();
    auto bus = std::make_shared<SimulatedUSBBus>(world);
    bus->attachRecording(SimulatedRecordings::read(file));
    PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
    testing::expectDevicesMatchRecording(backend, file);
    testing::expectTopologyMatchesRecording(backend, file);
    EXPECT_TRUE(bus->trafficTo().empty()) << "listing, topology and cached configurations cause no bus traffic";
  }
}

}  // namespace
}  // namespace pollwick
