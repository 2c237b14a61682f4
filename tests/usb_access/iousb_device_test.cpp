// The device functions of the I/O layer over user clients, against the
// simulated bus: the open-and-retry of device requests, the cached
// configuration, and failures that leave every out-value at zero.

#include <gtest/gtest.h>

#include <atomic>

#include "pollwick/usb_access/iousb.hpp"
#include "simulated_bus_support.hpp"

namespace pollwick {
namespace {

using testing::ofKind;
using Kind = SimulatedBusOperation::Kind;
using namespace std::chrono_literals;

// The bus's user clients with a host clock that ticks once per reading, so
// each time stamp tells which reading it was.
class TickingUserClients final : public USBUserClientAccess {
 public:
  explicit TickingUserClients(SimulatedUSBBus& bus) : bus_(bus) {}
  std::int32_t openDeviceUserClient(RegistryEntryID device, std::unique_ptr<USBDeviceUserClient>& client) override {
    return bus_.openDeviceUserClient(device, client);
  }
  std::int32_t openInterfaceUserClient(RegistryEntryID interface,
                                       std::unique_ptr<USBInterfaceUserClient>& client) override {
    return bus_.openInterfaceUserClient(interface, client);
  }
  std::uint64_t hostTime() const override { return ++ticks_; }

 private:
  SimulatedUSBBus& bus_;
  mutable std::atomic<std::uint64_t> ticks_{0};
};

struct RequestOut {
  std::uint32_t bytesDone = 77;
  std::int32_t opened = 77;
  std::uint64_t startTime = 77;
  std::uint64_t endTime = 77;
};

std::int32_t getDeviceDescriptor(USBUserClientAccess& platform, RegistryEntryID device, Bytes& buffer,
                                 RequestOut& out) {
  buffer.assign(18, 0);
  return ioUSBDeviceRequestTimed(platform, device, 0x80, 6, 0x0100, 0, buffer.data(), 18, 1000, &out.bytesDone,
                                 &out.opened, &out.startTime, &out.endTime);
}

TEST(IOUSBDeviceRequest, ANotOpenAnswerIsSentAgainAfterOpeningAndTheDeviceIsClosedAfterwards) {
  testing::SimulatedWorld w;
  const auto device = w.bus.attach(testing::widgetBuilder().build());
  TickingUserClients platform(w.bus);
  Bytes buffer;
  RequestOut out;
  ASSERT_EQ(getDeviceDescriptor(platform, device, buffer, out), IOReturn::success);
  EXPECT_EQ(out.opened, 1);
  EXPECT_EQ(out.bytesDone, 18u);
  EXPECT_EQ(buffer, testing::widgetBuilder().build().deviceDescriptor);
  // Readings: 1 before the first attempt, 2 before the second, 3 after it.
  EXPECT_EQ(out.startTime, 2u);
  EXPECT_EQ(out.endTime, 3u);

  std::vector<Kind> kinds;
  for (const auto& op : w.bus.operations()) kinds.push_back(op.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::deviceUserClient, Kind::deviceRequest, Kind::deviceOpen,
                                      Kind::deviceRequest, Kind::deviceClose}));
  const auto requests = ofKind(w.bus.operations(), Kind::deviceRequest);
  EXPECT_EQ(requests[0].result, IOReturn::notOpen);
  EXPECT_FALSE(requests[0].reachedDevice);
  EXPECT_TRUE(requests[1].reachedDevice);
}

TEST(IOUSBDeviceRequest, WhenOpeningFailsTheResultIsNotOpenWithZeroBytesAndBothTimeStamps) {
  testing::SimulatedWorld w;
  const auto device = w.bus.attach(testing::widgetBuilder().build());
  w.bus.failDeviceOpen(device, IOReturn::notPrivileged);
  TickingUserClients platform(w.bus);
  Bytes buffer;
  RequestOut out;
  EXPECT_EQ(getDeviceDescriptor(platform, device, buffer, out), IOReturn::notOpen);
  EXPECT_EQ(out.bytesDone, 0u);
  EXPECT_EQ(out.opened, 0);
  EXPECT_EQ(out.startTime, 1u);
  EXPECT_EQ(out.endTime, 2u);
  EXPECT_TRUE(w.bus.trafficTo(device).empty());
  EXPECT_TRUE(ofKind(w.bus.operations(), Kind::deviceClose).empty());
}

TEST(IOUSBDeviceRequest, ADeviceThatTakesRequestsUnopenedIsAskedOnce) {
  testing::SimulatedWorld w;
  const auto device = w.bus.attach(testing::widgetBuilder().requestsNeedOpen(false).build());
  w.bus.onControl(device, {.bmRequestType = 0xC0, .bRequest = 0x51}, {IOReturn::success, {1, 2, 3, 4}, 3ms});
  w.world->settableClock()->set(1s);
  Bytes buffer(8, 0);
  RequestOut out;
  ASSERT_EQ(ioUSBDeviceRequestTimed(w.bus, device, 0xC0, 0x51, 0, 0, buffer.data(), 8, 500, &out.bytesDone,
                                    &out.opened, &out.startTime, &out.endTime),
            IOReturn::success);
  EXPECT_EQ(out.opened, 0);
  EXPECT_EQ(out.bytesDone, 4u);
  EXPECT_EQ(out.startTime, testing::at(1s));
  EXPECT_EQ(out.endTime, testing::at(1s + 3ms));  // the reply's own time on the virtual clock
  EXPECT_EQ(ofKind(w.bus.operations(), Kind::deviceRequest).size(), 1u);
  EXPECT_TRUE(ofKind(w.bus.operations(), Kind::deviceOpen).empty());
}

TEST(IOUSBDeviceRequest, FailedRequestsReportTheirCodeAndZeroBytes) {
  testing::SimulatedWorld w;
  const auto device = w.bus.attach(testing::widgetBuilder().build());
  w.bus.onControl(device, {.bRequest = 0x33}, {IOReturn::pipeStalled, {9, 9}, {}});
  Bytes buffer(2, 0);
  RequestOut out;
  EXPECT_EQ(ioUSBDeviceRequestTimed(w.bus, device, 0xC0, 0x33, 0, 0, buffer.data(), 2, 100, &out.bytesDone,
                                    &out.opened, &out.startTime, &out.endTime),
            IOReturn::pipeStalled);
  EXPECT_EQ(out.bytesDone, 0u);
  EXPECT_EQ(out.opened, 1);
  // A request reaches the device at most twice: here the second attempt only.
  EXPECT_EQ(w.bus.trafficTo(device).size(), 1u);
}

TEST(IOUSBDeviceRequest, AMissingUserClientLeavesEveryOutValueAtZero) {
  testing::SimulatedWorld w;
  const auto device = w.bus.attach(testing::widgetBuilder().build());
  w.bus.failUserClient(device, IOReturn::notPermitted);
  struct Case {
    RegistryEntryID entry;
    std::int32_t expected;
  };
  for (const Case c : {Case{device, IOReturn::notPermitted}, Case{0x7777, IOReturn::noDevice}}) {
    Bytes buffer;
    RequestOut out;
    EXPECT_EQ(getDeviceDescriptor(w.bus, c.entry, buffer, out), c.expected);
    EXPECT_EQ(out.bytesDone, 0u);
    EXPECT_EQ(out.opened, 0);
    EXPECT_EQ(out.startTime, 0u);
    EXPECT_EQ(out.endTime, 0u);

    std::unique_ptr<USBDeviceUserClient> client;
    EXPECT_EQ(ioUSBOpenDeviceInterface(w.bus, c.entry, client), c.expected);
    EXPECT_EQ(client, nullptr);
  }
}

TEST(IOUSBDeviceRequest, TheUntimedDescriptorRequestIsAStandardGetDescriptor) {
  testing::SimulatedWorld w;
  const auto device = w.bus.attach(testing::widgetBuilder().build());
  Bytes buffer(64, 0);
  std::uint32_t bytesDone = 77;
  std::int32_t opened = 77;
  ASSERT_EQ(ioUSBDeviceRequest(w.bus, device, 3, 2, 0x0409, buffer.data(), 64, 100, &bytesDone, &opened),
            IOReturn::success);
  EXPECT_EQ(opened, 1);
  buffer.resize(bytesDone);
  EXPECT_EQ(buffer, SimulatedDescriptors::string("Widget"));
  const auto sent = w.bus.trafficTo(device);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].setup->bmRequestType, 0x80);
  EXPECT_EQ(sent[0].setup->bRequest, 6);
  EXPECT_EQ(sent[0].setup->wValue, 0x0302);
  EXPECT_EQ(sent[0].setup->wIndex, 0x0409);
  EXPECT_EQ(sent[0].setup->wLength, 64);
}

TEST(IOUSBCachedConfiguration, ALongerDescriptorIsCutToTheBufferWhileTotalLengthReportsAll) {
  testing::SimulatedWorld w;
  const SimulatedDevice description = testing::widgetBuilder().build();
  const Bytes& whole = description.configurations[0];
  const auto device = w.bus.attach(description);
  const std::uint64_t wTotalLength = whole[2] | (whole[3] << 8);
  ASSERT_GT(wTotalLength, 40u);

  Bytes buffer(40, 0xEE);
  std::uint64_t totalLength = 77;
  ASSERT_EQ(ioUSBCopyCachedConfiguration(w.bus, device, 0, buffer.data(), 10, &totalLength), IOReturn::success);
  EXPECT_EQ(totalLength, wTotalLength);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Bytes(whole.begin(), whole.begin() + 10));
  EXPECT_EQ(buffer[10], 0xEE);

  buffer.assign(1024, 0);
  ASSERT_EQ(ioUSBCopyCachedConfiguration(w.bus, device, 0, buffer.data(), buffer.size(), &totalLength),
            IOReturn::success);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(totalLength)), whole);

  // No request reached the device and it was never opened.
  EXPECT_TRUE(w.bus.trafficTo(device).empty());
  EXPECT_TRUE(ofKind(w.bus.operations(), Kind::deviceOpen).empty());

  // An index the device doesn't have.
  std::uint64_t copied = 5;
  EXPECT_EQ(ioUSBCopyCachedConfiguration(w.bus, device, 1, buffer.data(), buffer.size(), &totalLength, &copied),
            IOReturn::badArgument);
  EXPECT_EQ(totalLength, 0u);
  EXPECT_EQ(copied, 0u);
}

TEST(IOUSBCachedConfiguration, TheBytesCopiedAreWhatTheSystemHolds) {
  testing::SimulatedWorld w;
  SimulatedDevice description = testing::widgetBuilder().build();
  const Bytes whole = description.configurations[0];
  description.configurations[0].pop_back();  // one byte short of its wTotalLength
  const auto device = w.bus.attach(description);
  struct Case {
    std::uint64_t bufferSize;
    std::uint64_t copied;
  };
  const Case cases[] = {{1024, whole.size() - 1}, {whole.size(), whole.size() - 1}, {10, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferSize);
    Bytes buffer(c.bufferSize, 0xEE);
    std::uint64_t totalLength = 0;
    std::uint64_t copied = 0;
    ASSERT_EQ(ioUSBCopyCachedConfiguration(w.bus, device, 0, buffer.data(), buffer.size(), &totalLength, &copied),
              IOReturn::success);
    EXPECT_EQ(totalLength, whole.size()) << "the set's own wTotalLength";
    EXPECT_EQ(copied, c.copied);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.copied)),
              Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.copied)));
  }
}

}  // namespace
}  // namespace pollwick
