// The hot-plug monitor in virtual time over the simulated bus: devices
// present at the start, arrivals, the 0.8 s and 2.5 s re-reads, removals and
// the end of the stream.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/usb_access/hot_plug_monitor.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"

namespace pollwick {
namespace {

using namespace std::chrono_literals;

// What one event was, for comparing sequences.
struct HotPlugSeen {
  char kind = '?';  // 'c'onnected, 'u'pdated, 'd'isconnected
  std::uint64_t id = 0;
  std::string name;
  Date firstSeen;
  friend bool operator==(const HotPlugSeen&, const HotPlugSeen&) = default;
};

std::vector<HotPlugSeen> hotPlugSeen(const std::vector<USBDeviceEvent>& events) {
  std::vector<HotPlugSeen> out;
  for (const USBDeviceEvent& e : events) {
    if (const auto* c = std::get_if<USBDeviceEvent::Connected>(&e.event)) {
      out.push_back({'c', c->device.id, c->device.displayName(), c->device.firstSeen});
    } else if (const auto* u = std::get_if<USBDeviceEvent::Updated>(&e.event)) {
      out.push_back({'u', u->device.id, u->device.displayName(), u->device.firstSeen});
    } else {
      const auto& d = std::get<USBDeviceEvent::Disconnected>(e.event);
      out.push_back({'d', d.id, d.name, Date{}});
    }
  }
  return out;
}

std::string hotPlugKinds(const std::vector<HotPlugSeen>& events) {
  std::string out;
  for (const HotPlugSeen& s : events) out += s.kind;
  return out;
}

class HotPlugMonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualExecutor> world = std::make_shared<ManualExecutor>();
  std::shared_ptr<SimulatedUSBBus> bus = std::make_shared<SimulatedUSBBus>(world);
  // Dates follow the virtual clock.
  std::function<Date()> now = [clock = world->settableClock()] {
    return Date{static_cast<double>(clock->now().count()) / 1e9};
  };
  PlatformUSBBackend backend{USBBackendPlatform::of(bus), nullptr, world, now};

  // A stop still pending holds its monitor, which holds the queue: drop it
  // with the queue's other tasks, as a stopping executor does.
  void TearDown() override { world->stop(); }

  SimulatedDevice widget(std::uint8_t port, std::string product) {
    return SimulatedDeviceBuilder(0x1209, static_cast<std::uint16_t>(port))
        .at(1, {port})
        .strings("Quillory", std::move(product))
        .build();
  }
};

TEST_F(HotPlugMonitorTest, DevicesPresentAtStartComeFirstThenArrivalsAndTwoRereads) {
  const auto a = bus->attach(widget(1, "Alpha"));
  const auto b = bus->attach(widget(2, "Beta"));
  auto stream = backend.events();
  bus->advance(0ns);
  EXPECT_EQ(hotPlugSeen(stream->take()), (std::vector<HotPlugSeen>{{'c', a, "Alpha", Date{0}}, {'c', b, "Beta", Date{0}}}));

  const auto c = bus->attach(widget(3, "Gamma"), 500ms);
  bus->advance(3s);
  const auto later = hotPlugSeen(stream->take());
  // 0.5 c; 0.8 a, b; 1.3 c; 2.5 a, b; 3.0 c.
  EXPECT_EQ(hotPlugKinds(later), "cuuuuuu");
  ASSERT_EQ(later.size(), 7u);
  EXPECT_EQ(later[0], (HotPlugSeen{'c', c, "Gamma", Date{0.5}}));
  EXPECT_EQ((std::vector<std::uint64_t>{later[1].id, later[2].id, later[3].id, later[4].id, later[5].id, later[6].id}),
            (std::vector<std::uint64_t>{a, b, c, a, b, c}));
  // Re-reads keep the first sighting of their connection.
  EXPECT_EQ(later[3].firstSeen, Date{0.5});
  EXPECT_EQ(later[4].firstSeen, Date{0});
}

TEST_F(HotPlugMonitorTest, UnpluggedAfterOneSecondGivesOneRereadThenItsLastName) {
  auto stream = backend.events();
  bus->advance(0ns);
  const auto id = bus->attach(widget(1, "Alpha"));
  bus->detach(id, 1s);
  bus->advance(5s);
  EXPECT_EQ(hotPlugSeen(stream->take()),
            (std::vector<HotPlugSeen>{{'c', id, "Alpha", Date{0}}, {'u', id, "Alpha", Date{0}}, {'d', id, "Alpha", Date{}}}));

  // A new connection starts a new first sighting.
  const auto again = bus->attach(widget(1, "Alpha"));
  bus->advance(0ns);
  const auto next = hotPlugSeen(stream->take());
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0], (HotPlugSeen{'c', again, "Alpha", Date{5}}));
}

TEST_F(HotPlugMonitorTest, RemovalOfADeviceNeverSeenIsNamedUSBDevice) {
  auto continuation = std::make_shared<USBDeviceEventContinuation>();
  USBDeviceEventStream stream(continuation);
  auto monitor = std::make_shared<HotPlugMonitor>(world, continuation, bus, bus, now);
  monitor->start();
  monitor->deviceRemoved(424242);
  EXPECT_EQ(hotPlugSeen(stream.take()), (std::vector<HotPlugSeen>{{'d', 424242, "USB Device", Date{}}}));
  monitor->stop();
}

TEST_F(HotPlugMonitorTest, EndingTheStreamStopsEverything) {
  bus->attach(widget(1, "Alpha"));
  auto stream = backend.events();
  bus->advance(100ms);
  EXPECT_EQ(stream->take().size(), 1u);
  stream->finish();
  EXPECT_TRUE(stream->isFinished());
  bus->attach(widget(2, "Beta"));
  bus->advance(5s);
  EXPECT_TRUE(stream->take().empty());
  EXPECT_EQ(world->pendingCount(), 0u) << "no re-read or notification is left behind";
}

TEST_F(HotPlugMonitorTest, EachStreamHasItsOwnMonitor) {
  bus->attach(widget(1, "Alpha"));
  auto first = backend.events();
  auto second = backend.events();
  bus->advance(0ns);
  EXPECT_EQ(hotPlugKinds(hotPlugSeen(first->take())), "c");
  EXPECT_EQ(hotPlugKinds(hotPlugSeen(second->take())), "c");
  first.reset();
  const auto id = bus->attach(widget(2, "Beta"));
  bus->advance(0ns);
  EXPECT_EQ(hotPlugSeen(second->take()), (std::vector<HotPlugSeen>{{'c', id, "Beta", Date{0}}}));
}

}  // namespace
}  // namespace pollwick
