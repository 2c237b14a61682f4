// The command executor in real time with real threads: two senders to one
// device are spaced by the profile's interval and their transfers never
// overlap; stopping the listener or the interface monitor, or dropping the
// executor, while sends are in flight is safe.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "../monitor_world.hpp"
#include "pollwick/capture/capture_pipeline.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/usb_access/device_command_executor.hpp"
#include "pollwick/usb_access/ioreturn.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;
using Kind = SimulatedBusOperation::Kind;

// Runs every task on a thread of its own, so transfers of one executor really
// compete for its send lock. Delays are not needed here.
class ThreadPerTask final : public Executor {
 public:
  ~ThreadPerTask() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads = std::move(threads_);
    }
    for (auto& t : threads) {
      // The last owner may let go inside one of these tasks: that thread
      // ends on its own once the task returns, and cannot wait for itself.
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else {
        t.join();
      }
    }
  }
  bool post(Task task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
    return true;
  }
  bool postAfter(std::chrono::nanoseconds delay, Task task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back([delay, task = std::move(task)] {
      std::this_thread::sleep_for(delay);
      task();
    });
    return true;
  }
  std::shared_ptr<const Clock> clock() const override { return monotonicClock(); }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

struct RealWorld {
  std::shared_ptr<SerialExecutor> world = SerialExecutor::create();
  std::shared_ptr<SerialExecutor> scheduler = SerialExecutor::create();
  std::shared_ptr<ThreadPerTask> transfers = std::make_shared<ThreadPerTask>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(std::shared_ptr<Executor>(world));
  std::shared_ptr<CapturePipeline> pipeline =
      std::make_shared<CapturePipeline>(CaptureClock::startingNow(), 0.05, 200000, scheduler);
  RegistryEntryID device = bus->attach(testing::widgetBuilder().build());

  ~RealWorld() {
    scheduler->stop();
    world->stop();
  }

  USBDevice record() const {
    USBDevice d;
    d.id = device;
    d.vendorID = std::uint16_t{0x1209};
    d.productID = std::uint16_t{0x0001};
    for (std::uint8_t n : {0, 1}) {
      USBInterfaceInfo i;
      i.id = *bus->interfaceEntry(device, n);
      i.number = n;
      d.interfaces.push_back(i);
    }
    return d;
  }

  TargetDeviceFacts facts() const {
    TargetDeviceFacts f;
    f.deviceKey = record().captureKey();
    f.vendorID = 0x1209;
    f.productID = 0x0001;
    f.interfaceNumbers = {0, 1};
    f.endpoints = {{0, testing::kBulkOut, TransferType::bulk, 64}};
    f.hidInterfaces = {1};
    f.isConnected = true;
    return f;
  }
};

DeviceProfile profile(std::int64_t intervalMs) { return testing::widgetProfile(intervalMs); }

CommandDefinition command(CommandTransport transport, Bytes payload = {}) {
  CommandDefinition c = testing::widgetCommand("Poke", std::move(transport), std::move(payload));
  c.safety = SafetyClass::indicator;
  return c;
}

TEST(CommandExecutorConcurrency, TwoSendersToOneDeviceAreSpacedByTheInterval) {
  RealWorld r;
  r.bus->onControl(r.device, {.bmRequestType = 0x40}, {IOReturn::success, {}, 2ms});
  auto executor = DeviceCommandExecutor::create(
      r.record(), r.pipeline, [&r] { return r.facts(); }, [] { return std::shared_ptr<HIDInputMonitor>(); },
      [](std::int64_t) { return std::shared_ptr<InterfaceMonitor>(); }, {r.bus, r.bus, r.scheduler, r.transfers});
  const CommandDefinition c = command(CommandTransport::control({0x40, 0x05, 0, 0, 0}));
  const DeviceProfile p = profile(20);

  constexpr int perSender = 4;
  std::vector<std::future<CommandResult>> results[2];
  std::thread senders[2];
  for (int s = 0; s < 2; ++s) {
    senders[s] = std::thread([&, s] {
      for (int i = 0; i < perSender; ++i) results[s].push_back(executor->send(c, p, {}));
    });
  }
  for (auto& t : senders) t.join();
  for (auto& list : results) {
    for (auto& f : list) EXPECT_EQ(f.get().message, "Sent.");
  }

  std::vector<SimulatedBusOperation> sent;
  for (const auto& op : r.bus->trafficTo(r.device)) {
    if (op.kind == Kind::deviceRequest) sent.push_back(op);
  }
  ASSERT_EQ(sent.size(), 2u * perSender);
  // Each request ends 2 ms after it starts; the next starts 20 ms after that.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_GE(sent[i].time - sent[i - 1].time, 21ms) << "request " << i;
  }
  EXPECT_EQ(r.pipeline->drain(true).events.size(), 2u * perSender);
}

TEST(CommandExecutorConcurrency, StoppingMonitorsWhileSendsAreInFlightIsSafe) {
  RealWorld r;
  const USBDevice record = r.record();
  std::mutex ownerMutex;
  std::shared_ptr<InterfaceMonitor> monitor =
      InterfaceMonitor::create(record, record.interfaces[0], r.pipeline, {r.bus, r.bus});
  monitor->startReading();
  std::shared_ptr<HIDInputMonitor> listener =
      HIDInputMonitor::create(record, r.pipeline, {}, {r.bus, r.bus, r.world});
  listener->start();

  auto executor = DeviceCommandExecutor::create(
      record, r.pipeline, [&r] { return r.facts(); },
      [&] {
        std::lock_guard lock(ownerMutex);
        return listener;
      },
      [&](std::int64_t) {
        std::lock_guard lock(ownerMutex);
        return monitor;
      },
      {r.bus, r.bus, r.scheduler, r.transfers});

  CommandDefinition bulk = command(CommandTransport::bulkOut(), {1, 2, 3});
  bulk.interfaceNumber = 0;
  bulk.endpointAddress = testing::kBulkOut;
  CommandDefinition report = command(CommandTransport::hidOutputReport(1), {4});
  report.interfaceNumber = 1;
  const DeviceProfile p = profile(0);

  std::vector<std::future<CommandResult>> futures;
  for (int i = 0; i < 6; ++i) {
    futures.push_back(executor->send(bulk, p, {}));
    futures.push_back(executor->send(report, p, {}));
  }
  std::thread stopper([&] {
    std::shared_ptr<InterfaceMonitor> m;
    std::shared_ptr<HIDInputMonitor> l;
    {
      std::lock_guard lock(ownerMutex);
      m = monitor;
      l = listener;
    }
    m->stop();
    l->stop();
    std::lock_guard lock(ownerMutex);
    monitor.reset();
    listener.reset();
  });
  executor.reset();  // the sends in flight keep what they use alive
  stopper.join();

  int sent = 0;
  for (auto& f : futures) {
    try {
      const CommandResult result = f.get();
      if (result.message == "Sent.") {
        ++sent;
      } else {
        EXPECT_TRUE(result.statusCode == IOReturn::notOpen || result.statusCode == IOReturn::noDevice)
            << result.message;
      }
    } catch (const CommandSendFailure& failure) {
      // Refused at readiness once the stop came first.
      EXPECT_EQ(failure.error.kind, CommandSendError::Kind::notReady);
    }
  }
  EXPECT_LE(sent, 12);
}

}  // namespace
}  // namespace pollwick
