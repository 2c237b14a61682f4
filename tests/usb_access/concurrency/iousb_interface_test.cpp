// The interface functions of the I/O layer over user clients, against the
// simulated bus: claiming and the pipe table, writes, synchronous reads, the
// reader thread's re-arm rules and closing, and writes from other threads
// while the reader runs.

#include <gtest/gtest.h>

#include <thread>

#include "pollwick/usb_access/iousb.hpp"
#include "../simulated_bus_support.hpp"

namespace pollwick {
namespace {

using testing::at;
using testing::kBulkIn;
using testing::kBulkOut;
using testing::kInterruptIn;
using testing::kInterruptOut;
using testing::kIsochronousIn;
using testing::ofKind;
using testing::ReadCallbackLog;
using Kind = SimulatedBusOperation::Kind;
using namespace std::chrono_literals;

class IOUSBInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    device = w.bus.attach(testing::widgetBuilder().build());
    vendorInterface = *w.bus.interfaceEntry(device, 0);
    hidInterface = *w.bus.interfaceEntry(device, 1);
  }

  ioUSBInterfaceContext* claim() {
    EXPECT_EQ(ioUSBOpenInterface(w.bus, vendorInterface, &closer.context), IOReturn::success);
    return closer.context;
  }

  std::vector<SimulatedBusOperation> armed(std::uint8_t endpoint) const {
    std::vector<SimulatedBusOperation> out;
    for (const auto& op : ofKind(w.bus.operations(), Kind::readPipeAsync)) {
      if (op.endpoint == endpoint) out.push_back(op);
    }
    return out;
  }

  testing::SimulatedWorld w;
  RegistryEntryID device = 0;
  RegistryEntryID vendorInterface = 0;
  RegistryEntryID hidInterface = 0;
  ReadCallbackLog reads;  // outlives the claim
  testing::ContextCloser closer;
};

TEST_F(IOUSBInterface, ClaimingRecordsThePipesInOrderWithTheirProperties) {
  ioUSBInterfaceContext* context = claim();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ioUSBPipeCount(context), 5);
  EXPECT_EQ(ioUSBPipeCount(nullptr), 0);
  struct Pipe {
    std::uint8_t address, transferType;
    std::uint16_t maxPacketSize;
    std::uint8_t interval;
  };
  const Pipe expected[] = {{kBulkIn, 2, 64, 0},
                           {kBulkOut, 2, 64, 0},
                           {kInterruptIn, 3, 8, 1},
                           {kInterruptOut, 3, 8, 1},
                           {kIsochronousIn, 1, 192, 1}};
  for (std::uint8_t pipeRef = 1; pipeRef <= 5; ++pipeRef) {
    std::uint8_t address = 0, type = 0, interval = 0;
    std::uint16_t size = 0;
    ASSERT_EQ(ioUSBPipeProperties(context, pipeRef, &address, &type, &size, &interval), IOReturn::success);
    const Pipe& e = expected[pipeRef - 1];
    EXPECT_EQ(address, e.address) << int(pipeRef);
    EXPECT_EQ(type, e.transferType) << int(pipeRef);
    EXPECT_EQ(size, e.maxPacketSize) << int(pipeRef);
    EXPECT_EQ(interval, e.interval) << int(pipeRef);
  }
  // The default pipe and pipes the interface doesn't have; failures leave the
  // out-values untouched.
  for (std::uint8_t pipeRef : {0, 6}) {
    std::uint8_t address = 99;
    EXPECT_EQ(ioUSBPipeProperties(context, pipeRef, &address, nullptr, nullptr, nullptr), IOReturn::badArgument);
    EXPECT_EQ(address, 99);
  }
  EXPECT_EQ(ioUSBPipeProperties(nullptr, 1, nullptr, nullptr, nullptr, nullptr), IOReturn::badArgument);
  EXPECT_TRUE(w.bus.trafficTo(device).empty());  // claiming sends nothing to the device
}

TEST(IOUSBInterfaceLimits, AtMost32ReadablePipesAreKeptAndAZeroPacketSizeBecomes64) {
  testing::SimulatedWorld w;
  SimulatedDescriptors::InterfaceFacts many;
  for (int i = 0; i < 34; ++i) {
    const auto number = static_cast<std::uint8_t>(i % 15 + 1);
    many.endpoints.push_back({static_cast<std::uint8_t>(i % 2 == 0 ? 0x80 | number : number), 2,
                              static_cast<std::uint16_t>(i == 0 ? 0 : 64), 0});
  }
  const auto device = w.bus.attach(SimulatedDeviceBuilder(0x1209, 0x0002).interface(many).build());
  w.bus.failPipeProperties(device, 0, 3, IOReturn::notResponding);
  ReadCallbackLog reads;
  testing::ContextCloser closer;
  ASSERT_EQ(ioUSBOpenInterface(w.bus, *w.bus.interfaceEntry(device, 0), &closer.context), IOReturn::success);
  ioUSBInterfaceContext* context = closer.context;
  EXPECT_EQ(ioUSBPipeCount(context), 32);

  std::uint8_t address = 0, type = 0, interval = 0;
  std::uint16_t size = 99;
  // Pipe 3 couldn't be read and pipe 34 is the 33rd readable one: neither kept.
  EXPECT_EQ(ioUSBPipeProperties(context, 3, &address, &type, &size, &interval), IOReturn::badArgument);
  EXPECT_EQ(ioUSBPipeProperties(context, 34, &address, &type, &size, &interval), IOReturn::badArgument);
  EXPECT_EQ(ioUSBPipeProperties(context, 33, &address, &type, &size, &interval), IOReturn::success);
  EXPECT_EQ(address, 0x83);  // 33rd endpoint: number 3, IN
  // The endpoint that declares 0 is reported as 0 ...
  ASSERT_EQ(ioUSBPipeProperties(context, 1, &address, &type, &size, &interval), IOReturn::success);
  EXPECT_EQ(size, 0);
  // ... while its slot reads with 64-byte buffers.
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  w.bus.queueIn(device, 0x81, Bytes(100, 0x5A));
  ASSERT_TRUE(w.bus.settle());
  const auto calls = reads.callsFor(0x81);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].pipeRef, 1);
  EXPECT_EQ(calls[0].result, IOReturn::overrun);
  EXPECT_EQ(calls[0].bytesTransferred, 64u);
  EXPECT_EQ(calls[0].bufferSize, 64u);
}

TEST_F(IOUSBInterface, ClaimsThatTheSystemRefuses) {
  ioUSBInterfaceContext* context = reinterpret_cast<ioUSBInterfaceContext*>(0x1);
  // The HID driver holds interface 1: exclusive access, as the kernel answers.
  EXPECT_EQ(ioUSBOpenInterface(w.bus, hidInterface, &context), IOReturn::exclusiveAccess);
  EXPECT_EQ(context, nullptr);

  // Our own claim holds interface 0 against a second one until it is closed.
  ioUSBInterfaceContext* first = claim();
  ASSERT_NE(first, nullptr);
  ioUSBInterfaceContext* second = nullptr;
  EXPECT_EQ(ioUSBOpenInterface(w.bus, vendorInterface, &second), IOReturn::exclusiveAccess);
  ioUSBCloseInterface(first);
  closer.context = nullptr;
  ASSERT_EQ(ioUSBOpenInterface(w.bus, vendorInterface, &second), IOReturn::success);
  ioUSBCloseInterface(second);

  w.bus.failClaim(device, 0, IOReturn::notPermitted);
  EXPECT_EQ(ioUSBOpenInterface(w.bus, vendorInterface, &second), IOReturn::notPermitted);
  EXPECT_EQ(second, nullptr);
  w.bus.failUserClient(vendorInterface, IOReturn::noResources);
  EXPECT_EQ(ioUSBOpenInterface(w.bus, vendorInterface, &second), IOReturn::noResources);
  EXPECT_EQ(ioUSBOpenInterface(w.bus, 0x7777, &second), IOReturn::noDevice);

  // Nothing of it reached the device.
  EXPECT_TRUE(w.bus.trafficTo(device).empty());
}

TEST_F(IOUSBInterface, ATimedWriteRefusedAsBadArgumentIsWrittenAgainUntimedExceptOnBulkPipes) {
  ioUSBInterfaceContext* context = claim();
  const Bytes data{0x10, 0x20, 0x30};
  w.bus.onWrite(device, kInterruptOut, {IOReturn::badArgument, IOReturn::success});
  w.bus.onWrite(device, kBulkOut, {IOReturn::badArgument, IOReturn::success});
  w.world->settableClock()->set(2s);
  std::uint64_t start = 7, end = 7;
  EXPECT_EQ(ioUSBWritePipe(context, kInterruptOut, data.data(), 3, 100, &start, &end), IOReturn::success);
  EXPECT_EQ(start, at(2s));
  EXPECT_EQ(end, at(2s));
  EXPECT_EQ(w.bus.written(device, kInterruptOut), std::vector<Bytes>{data});
  EXPECT_EQ(ioUSBWritePipe(context, kBulkOut, data.data(), 3, 100, &start, &end), IOReturn::badArgument);
  EXPECT_TRUE(w.bus.written(device, kBulkOut).empty());

  std::vector<std::pair<Kind, std::uint8_t>> writes;
  for (const auto& op : w.bus.operations()) {
    if (op.kind == Kind::writePipe || op.kind == Kind::writePipeUntimed) writes.emplace_back(op.kind, *op.endpoint);
  }
  EXPECT_EQ(writes, (std::vector<std::pair<Kind, std::uint8_t>>{{Kind::writePipe, kInterruptOut},
                                                                {Kind::writePipeUntimed, kInterruptOut},
                                                                {Kind::writePipe, kBulkOut}}));

  // Addresses without an OUT pipe are refused before anything is sent, with
  // zero time stamps.
  for (std::uint8_t address : {kBulkIn, std::uint8_t{0x0F}, std::uint8_t{0x00}}) {
    start = end = 7;
    EXPECT_EQ(ioUSBWritePipe(context, address, data.data(), 3, 100, &start, &end), IOReturn::badArgument);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 0u);
  }
  EXPECT_EQ(ioUSBWritePipe(nullptr, kBulkOut, data.data(), 3, 100, &start, &end), IOReturn::badArgument);
  EXPECT_EQ(w.bus.trafficTo(device).size(), 3u);
}

TEST_F(IOUSBInterface, SynchronousReadsTakeOnePacketOrTimeOut) {
  ioUSBInterfaceContext* context = claim();
  Bytes buffer(64, 0);
  std::uint32_t bytesRead = 7;
  std::uint64_t start = 7, end = 7;

  w.bus.queueIn(device, kBulkIn, {1, 2, 3});
  ASSERT_EQ(ioUSBReadPipe(context, kBulkIn, buffer.data(), 64, 100, &bytesRead, &start, &end), IOReturn::success);
  EXPECT_EQ(bytesRead, 3u);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 3), (Bytes{1, 2, 3}));

  // A packet due later is waited for on the virtual clock.
  w.bus.queueIn(device, kInterruptIn, {9}, 5ms);
  ASSERT_EQ(ioUSBReadPipe(context, kInterruptIn, buffer.data(), 8, 20, &bytesRead, &start, &end), IOReturn::success);
  EXPECT_EQ(end - start, at(5ms));

  // More than the buffer holds: overrun with what fits.
  w.bus.queueIn(device, kBulkIn, Bytes(30, 0xAB));
  EXPECT_EQ(ioUSBReadPipe(context, kBulkIn, buffer.data(), 10, 100, &bytesRead, &start, &end), IOReturn::overrun);
  EXPECT_EQ(bytesRead, 10u);

  // Nothing comes: the time-out passes and no bytes are reported.
  EXPECT_EQ(ioUSBReadPipe(context, kBulkIn, buffer.data(), 64, 20, &bytesRead, &start, &end), IOReturn::timeout);
  EXPECT_EQ(bytesRead, 0u);
  EXPECT_EQ(end - start, at(20ms));

  struct Refusal {
    ioUSBInterfaceContext* context;
    std::uint8_t address;
    std::uint8_t* buffer;
    std::uint32_t length;
    std::int32_t expected;
  };
  const Refusal refusals[] = {
      {nullptr, kBulkIn, buffer.data(), 64, IOReturn::badArgument},
      {context, kBulkIn, nullptr, 64, IOReturn::badArgument},
      {context, kBulkIn, buffer.data(), 0, IOReturn::badArgument},
      {context, kBulkOut, buffer.data(), 64, IOReturn::badArgument},         // an OUT pipe
      {context, 0x8F, buffer.data(), 64, IOReturn::badArgument},             // no such pipe
      {context, kIsochronousIn, buffer.data(), 64, IOReturn::unsupported},   // neither bulk nor interrupt
  };
  for (const Refusal& r : refusals) {
    bytesRead = 7;
    start = end = 7;
    EXPECT_EQ(ioUSBReadPipe(r.context, r.address, r.buffer, r.length, 100, &bytesRead, &start, &end), r.expected)
        << int(r.address);
    EXPECT_EQ(bytesRead, 0u);
    EXPECT_EQ(start, 0u);
  }

  // Once the reader runs, synchronous reads are refused.
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  EXPECT_EQ(ioUSBReadPipe(context, kBulkIn, buffer.data(), 64, 100, &bytesRead, &start, &end), IOReturn::busy);
  EXPECT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::badArgument);
  EXPECT_EQ(ioUSBStartReader(nullptr, &ReadCallbackLog::callback, &reads), IOReturn::badArgument);
}

TEST_F(IOUSBInterface, PipesReadOnAfterSuccessOverrunAndTransactionTimeoutAndStopOnAnythingElse) {
  ioUSBInterfaceContext* context = claim();
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  ASSERT_TRUE(w.bus.settle());

  w.bus.queueIn(device, kBulkIn, {1, 2, 3}, 1ms);
  w.bus.queueIn(device, kBulkIn, Bytes(100, 0x44), 2ms);
  w.bus.queueIn(device, kBulkIn, {5}, 3ms, IOReturn::transactionTimeout);
  w.bus.queueIn(device, kBulkIn, {6}, 4ms);
  w.bus.queueIn(device, kBulkIn, {7}, 5ms, IOReturn::pipeStalled);
  w.bus.queueIn(device, kBulkIn, {8}, 6ms);
  w.bus.queueIn(device, kInterruptIn, {0xA}, 1ms);
  w.bus.queueIn(device, kInterruptIn, {}, 2ms, IOReturn::aborted);  // an abort while not closing
  w.bus.queueIn(device, kInterruptIn, {0xB}, 3ms);
  ASSERT_TRUE(w.bus.advance(10ms));

  struct Expected {
    std::int32_t result;
    Bytes data;
    std::chrono::nanoseconds start, end;
  };
  const Expected bulk[] = {
      {IOReturn::success, {1, 2, 3}, 0ms, 1ms},
      {IOReturn::overrun, Bytes(64, 0x44), 1ms, 2ms},
      {IOReturn::transactionTimeout, {}, 2ms, 3ms},
      {IOReturn::success, {6}, 3ms, 4ms},
      {IOReturn::pipeStalled, {}, 4ms, 5ms},
  };
  const auto calls = reads.callsFor(kBulkIn);
  ASSERT_EQ(calls.size(), std::size(bulk));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].pipeRef, 1);
    EXPECT_EQ(calls[i].transferType, 2);
    EXPECT_EQ(calls[i].result, bulk[i].result);
    EXPECT_TRUE(calls[i].hadBuffer);
    EXPECT_EQ(calls[i].data, bulk[i].data);
    EXPECT_EQ(calls[i].bufferSize, 64u);
    EXPECT_EQ(calls[i].startTime, at(bulk[i].start));
    EXPECT_EQ(calls[i].endTime, at(bulk[i].end));
  }
  EXPECT_EQ(armed(kBulkIn).size(), 5u);  // the stall armed nothing more: packet 8 is never taken

  const auto interrupt = reads.callsFor(kInterruptIn);
  ASSERT_EQ(interrupt.size(), 2u);
  EXPECT_EQ(interrupt[0].data, Bytes{0xA});
  EXPECT_EQ(interrupt[1].result, IOReturn::aborted);
  EXPECT_EQ(interrupt[1].bytesTransferred, 0u);
  EXPECT_EQ(armed(kInterruptIn).size(), 2u);
  EXPECT_TRUE(armed(kIsochronousIn).empty());  // isochronous pipes are not read
}

TEST_F(IOUSBInterface, APlainTimeOutEndsReadingLikeAnyError) {
  ioUSBInterfaceContext* context = claim();
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  w.bus.queueIn(device, kBulkIn, {1}, 1ms, IOReturn::timeout);
  w.bus.queueIn(device, kBulkIn, {2}, 2ms);
  ASSERT_TRUE(w.bus.advance(5ms));
  const auto calls = reads.callsFor(kBulkIn);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, IOReturn::timeout);
  EXPECT_EQ(calls[0].bytesTransferred, 0u);
}

TEST_F(IOUSBInterface, AReadThatCannotBeArmedIsReportedAtOnceWithoutABuffer) {
  w.bus.failReadArm(device, kInterruptIn, IOReturn::noResources);
  w.world->settableClock()->set(3s);
  ioUSBInterfaceContext* context = claim();
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  ASSERT_TRUE(w.bus.settle());
  const auto calls = reads.callsFor(kInterruptIn);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].result, IOReturn::noResources);
  EXPECT_FALSE(calls[0].hadBuffer);
  EXPECT_EQ(calls[0].bytesTransferred, 0u);
  EXPECT_EQ(calls[0].bufferSize, 8u);
  EXPECT_EQ(calls[0].startTime, at(3s));
  EXPECT_EQ(calls[0].endTime, at(3s));
  // The other pipe reads on.
  w.bus.queueIn(device, kBulkIn, {1});
  ASSERT_TRUE(w.bus.settle());
  EXPECT_EQ(reads.callsFor(kBulkIn).size(), 1u);
}

TEST_F(IOUSBInterface, AReaderWhoseEventSourceFailsCountsAsStarted) {
  w.bus.failEventSource(device, 0, IOReturn::noResources);
  ioUSBInterfaceContext* context = claim();
  EXPECT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::noResources);
  EXPECT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::badArgument);
  Bytes buffer(8, 0);
  std::uint32_t bytesRead = 0;
  std::uint64_t start = 0, end = 0;
  EXPECT_EQ(ioUSBReadPipe(context, kBulkIn, buffer.data(), 8, 10, &bytesRead, &start, &end), IOReturn::busy);
  ioUSBCloseInterface(context);  // joins the ended thread
  closer.context = nullptr;
  EXPECT_TRUE(ofKind(w.bus.operations(), Kind::readPipeAsync).empty());
  EXPECT_TRUE(reads.calls().empty());
}

TEST_F(IOUSBInterface, ClosingDropsTheAbortedReadsAndNoCallbackFollows) {
  ioUSBInterfaceContext* context = claim();
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  ASSERT_TRUE(w.bus.settle());
  ioUSBCloseInterface(context);
  closer.context = nullptr;
  EXPECT_TRUE(reads.calls().empty());

  std::vector<std::uint8_t> aborted;
  for (const auto& op : ofKind(w.bus.operations(), Kind::abortPipe)) aborted.push_back(*op.endpoint);
  EXPECT_EQ(aborted, (std::vector<std::uint8_t>{kBulkIn, kInterruptIn}));
  const auto log = w.bus.operations();
  EXPECT_EQ(log.back().kind, Kind::interfaceClose);

  // The interface is free again and the device's later data reaches no one.
  w.bus.queueIn(device, kBulkIn, {1});
  ASSERT_TRUE(w.bus.settle());
  EXPECT_TRUE(reads.calls().empty());
  ioUSBInterfaceContext* again = nullptr;
  EXPECT_EQ(ioUSBOpenInterface(w.bus, vendorInterface, &again), IOReturn::success);
  ioUSBCloseInterface(again);
  ioUSBCloseInterface(nullptr);
}

TEST_F(IOUSBInterface, AReadThatCompletesWhileClosingIsReportedAndNotArmedAgain) {
  w.bus.completeOnAbort(device, kBulkIn, {0x42, 0x43});
  ioUSBInterfaceContext* context = claim();
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  ASSERT_TRUE(w.bus.settle());
  const std::size_t armedBefore = armed(kBulkIn).size();
  ioUSBCloseInterface(context);
  closer.context = nullptr;
  const auto calls = reads.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].address, kBulkIn);
  EXPECT_EQ(calls[0].result, IOReturn::success);
  EXPECT_EQ(calls[0].data, (Bytes{0x42, 0x43}));
  EXPECT_EQ(armed(kBulkIn).size(), armedBefore);
}

TEST_F(IOUSBInterface, ClosingWithoutAReaderReleasesTheClaim) {
  ioUSBInterfaceContext* context = claim();
  ioUSBCloseInterface(context);
  closer.context = nullptr;
  EXPECT_EQ(ofKind(w.bus.operations(), Kind::interfaceClose).size(), 1u);
  EXPECT_TRUE(ofKind(w.bus.operations(), Kind::abortPipe).empty());
}

TEST_F(IOUSBInterface, ControlRequestsToAClaimedInterfaceGoThroughTheClaim) {
  w.bus.onControl(device, {.bmRequestType = 0xC1, .bRequest = 0x01}, {IOReturn::success, {0x55}, {}});
  Bytes buffer(4, 0);
  std::uint32_t bytesDone = 0;
  std::int32_t opened = 0;
  std::uint64_t start = 0, end = 0;
  const auto request = [&](std::uint8_t type, std::uint8_t request, std::uint16_t value, std::uint16_t index) {
    return ioUSBDeviceRequestTimed(w.bus, device, type, request, value, index, buffer.data(), 4, 100, &bytesDone,
                                   &opened, &start, &end);
  };

  ioUSBInterfaceContext* context = claim();
  ASSERT_NE(context, nullptr);
  // A vendor request to interface 0 reaches the device without opening it.
  EXPECT_EQ(request(0xC1, 0x01, 0, 0), IOReturn::success);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(bytesDone, 1u);
  // So does a standard request to one of its endpoints (GET_STATUS).
  EXPECT_EQ(request(0x82, 0x00, 0, kBulkIn), IOReturn::success);
  EXPECT_EQ(opened, 0);
  // The HID driver's interface takes no standard request from us ...
  EXPECT_EQ(request(0x81, 0x06, 0x2200, 1), IOReturn::exclusiveAccess);
  EXPECT_EQ(opened, 1);
  // ... but vendor requests reach it.
  EXPECT_EQ(request(0xC1, 0x01, 0, 1), IOReturn::success);
  EXPECT_EQ(opened, 1);

  // Once the claim is gone, requests to interface 0 need the device opened.
  ioUSBCloseInterface(context);
  closer.context = nullptr;
  EXPECT_EQ(request(0xC1, 0x01, 0, 0), IOReturn::success);
  EXPECT_EQ(opened, 1);
}

TEST_F(IOUSBInterface, WritesFromOtherThreadsGoOnWhileTheReaderRuns) {
  ioUSBInterfaceContext* context = claim();
  ASSERT_EQ(ioUSBStartReader(context, &ReadCallbackLog::callback, &reads), IOReturn::success);
  constexpr int kCount = 200;
  std::thread writer([&] {
    for (int i = 0; i < kCount; ++i) {
      const Bytes data{static_cast<std::uint8_t>(i)};
      EXPECT_EQ(ioUSBWritePipe(context, kBulkOut, data.data(), 1, 100, nullptr, nullptr), IOReturn::success);
      std::uint8_t address = 0;
      EXPECT_EQ(ioUSBPipeProperties(context, 2, &address, nullptr, nullptr, nullptr), IOReturn::success);
    }
  });
  for (int i = 0; i < kCount; ++i) {
    w.bus.queueIn(device, i % 2 == 0 ? kBulkIn : kInterruptIn, {static_cast<std::uint8_t>(i)});
  }
  writer.join();
  ASSERT_TRUE(w.bus.settle());
  EXPECT_EQ(w.bus.written(device, kBulkOut).size(), static_cast<std::size_t>(kCount));
  const auto bulk = reads.callsFor(kBulkIn);
  ASSERT_EQ(bulk.size(), static_cast<std::size_t>(kCount / 2));
  for (std::size_t i = 0; i < bulk.size(); ++i) EXPECT_EQ(bulk[i].data, Bytes{static_cast<std::uint8_t>(2 * i)});
  EXPECT_EQ(reads.callsFor(kInterruptIn).size(), static_cast<std::size_t>(kCount / 2));
}

}  // namespace
}  // namespace pollwick
