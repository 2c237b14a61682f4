// The simulated bus on a real executor: scheduled packets arrive on the
// executor's thread after their delay, and slow replies take real time.

#include <gtest/gtest.h>

#include <thread>

#include "../simulated_bus_support.hpp"
#include "pollwick/usb_access/iousb.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

TEST(SimulatedBusRealTime, DelaysPassInRealTime) {
  auto world = SerialExecutor::create();
  {
    SimulatedUSBBus bus(world);
    const auto device = bus.attach(testing::widgetBuilder().requestsNeedOpen(false).build());
    bus.onControl(device, {.bmRequestType = 0xC0, .bRequest = 0x42}, {IOReturn::success, {1}, 30ms});
    Bytes buffer(1, 0);
    std::uint64_t start = 0, end = 0;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(ioUSBDeviceRequestTimed(bus, device, 0xC0, 0x42, 0, 0, buffer.data(), 1, 100, nullptr, nullptr, &start,
                                      &end),
              IOReturn::success);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 30ms);
    EXPECT_GE(end - start, testing::at(30ms));

    testing::ReadCallbackLog reads;  // outlives the claim
    testing::ContextCloser closer;
    ASSERT_EQ(ioUSBOpenInterface(bus, *bus.interfaceEntry(device, 0), &closer.context), IOReturn::success);
    ASSERT_EQ(ioUSBStartReader(closer.context, &testing::ReadCallbackLog::callback, &reads), IOReturn::success);
    // The packet is due 20 ms after it is queued; the reader may arm its read
    // a little later than that on a loaded machine, so the delay is measured
    // from the queueing.
    const std::uint64_t queued = testing::at(world->clock()->now());
    bus.queueIn(device, testing::kBulkIn, {7}, 20ms);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reads.calls().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const auto calls = reads.callsFor(testing::kBulkIn);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, Bytes{7});
    EXPECT_GE(calls[0].endTime, calls[0].startTime);
    EXPECT_GE(calls[0].endTime - queued, testing::at(20ms));
  }
  world->stop();
}

}  // namespace
}  // namespace pollwick
