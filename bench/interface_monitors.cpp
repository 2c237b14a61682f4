// Eight interface monitors reading bulk IN pipes of eight simulated devices
// at once and streaming every read into one capture pipeline: how many
// transfers per second reach the pipeline, and that none is dropped while the
// pending transfers stay below the pipeline's limit.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/interface_monitor.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"

namespace pollwick {
namespace {

constexpr int kMonitors = 8;
constexpr std::int64_t kPendingLimit = 200000;

void BM_EightInterfaceMonitorsIntoThePipeline(benchmark::State& state) {
  const int packetsPerDevice = bench::sized(20000, 200);  // 160,000 in all: below the pending limit
  auto world = SerialExecutor::create();
  auto bus = std::make_shared<SimulatedUSBBus>(std::shared_ptr<Executor>(world));
  std::vector<RegistryEntryID> devices;
  std::vector<USBDevice> records;
  for (int i = 0; i < kMonitors; ++i) {
    SimulatedDescriptors::InterfaceFacts vendor;
    vendor.endpoints = {{0x81, 2, 64, 0}, {0x02, 2, 64, 0}};
    const auto id = bus->attach(SimulatedDeviceBuilder(0x1209, static_cast<std::uint16_t>(0x0100 + i))
                                    .at(1, {static_cast<std::uint8_t>(i + 1)})
                                    .interface(vendor)
                                    .build());
    devices.push_back(id);
    USBDevice record;
    record.id = id;
    record.vendorID = std::uint16_t{0x1209};
    record.productID = static_cast<std::uint16_t>(0x0100 + i);
    USBInterfaceInfo interface;
    interface.id = *bus->interfaceEntry(id, 0);
    interface.number = std::uint8_t{0};
    record.interfaces = {interface};
    records.push_back(record);
  }
  const Bytes packet(64, 0xA5);
  std::int64_t delivered = 0;
  std::int64_t dropped = 0;

  for (auto _ : state) {
    state.PauseTiming();
    auto timeouts = SerialExecutor::create();
    auto pipeline = std::make_shared<CapturePipeline>(CaptureClock::startingNow(), 0.05, kPendingLimit, timeouts);
    for (const auto id : devices) {
      for (int p = 0; p < packetsPerDevice; ++p) bus->queueIn(id, 0x81, packet);
    }
    std::vector<std::shared_ptr<InterfaceMonitor>> monitors;
    for (const auto& record : records) {
      monitors.push_back(InterfaceMonitor::create(record, record.interfaces[0], pipeline, {bus, bus}));
    }
    const std::int64_t expected = static_cast<std::int64_t>(kMonitors) * packetsPerDevice;
    state.ResumeTiming();

    for (const auto& monitor : monitors) monitor->startReading();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pipeline->eventCount(CaptureSourceKind::interfaceMonitor) < expected) {
      if (std::chrono::steady_clock::now() > deadline) {
        state.SkipWithError("the monitors did not deliver every packet within a minute");
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    state.PauseTiming();
    for (const auto& monitor : monitors) monitor->stop();
    const DrainResult drained = pipeline->drain(true);
    delivered += static_cast<std::int64_t>(drained.events.size());
    for (const auto& drop : drained.drops) dropped += drop.count;
    timeouts->stop();
    state.ResumeTiming();
  }
  world->stop();
  state.SetItemsProcessed(delivered);
  state.counters["events_per_second"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["dropped"] = static_cast<double>(dropped);
  if (dropped != 0) state.SkipWithError("transfers were dropped below the pending limit");
}
BENCHMARK(BM_EightInterfaceMonitorsIntoThePipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pollwick
