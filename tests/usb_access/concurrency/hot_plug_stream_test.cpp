// The device event stream between threads: the backend's queue produces,
// another thread consumes and a third plugs devices in and ends the stream.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

TEST(HotPlugStreamConcurrency, ConsumerOnItsOwnThreadSeesEveryArrival) {
  auto world = SerialExecutor::create();
  auto bus = std::make_shared<SimulatedUSBBus>(std::static_pointer_cast<Executor>(world));
  PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr);
  auto stream = backend.events();
  std::atomic<int> woken{0};
  stream->setAvailableHandler([&woken] { woken.fetch_add(1); });

  constexpr int count = 12;
  std::vector<std::uint64_t> connected;
  std::thread consumer([&] {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (static_cast<int>(connected.size()) < count && std::chrono::steady_clock::now() < until) {
      if (auto event = stream->next(50ms)) {
        if (const auto* c = std::get_if<USBDeviceEvent::Connected>(&event->event)) connected.push_back(c->device.id);
      }
    }
  });
  std::vector<std::uint64_t> attached;
  for (int i = 0; i < count; ++i) {
    attached.push_back(bus->attach(SimulatedDeviceBuilder(0x1209, static_cast<std::uint16_t>(i))
                                       .at(1, {static_cast<std::uint8_t>(1 + i % 12)})
                                       .build()));
    std::this_thread::sleep_for(1ms);
  }
  consumer.join();
  EXPECT_EQ(connected, attached);
  // The handler is called after an event is queued, so the consumer may take
  // the last event a moment before its wake-up call has run.
  const auto wokenBy = std::chrono::steady_clock::now() + 10s;
  while (woken.load() < count && std::chrono::steady_clock::now() < wokenBy) std::this_thread::sleep_for(1ms);
  EXPECT_GE(woken.load(), count);

  std::thread ender([&] { stream->finish(); });
  for (int i = 0; i < count; ++i) bus->detach(attached[static_cast<std::size_t>(i)]);
  ender.join();
  EXPECT_TRUE(stream->isFinished());
  EXPECT_FALSE(stream->next(10ms).has_value());
  world->stop();
}

}  // namespace
}  // namespace pollwick
