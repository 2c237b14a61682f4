// The interface monitor against the simulated bus in virtual time: claiming
// and the pipe table, what a read records, read errors, starting and
// stopping, writes.

#include <gtest/gtest.h>

#include "monitor_world.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/usb_access/interface_monitor.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"

namespace pollwick {
namespace {

using testing::kBulkIn;
using testing::kBulkOut;
using testing::kInterruptIn;
using testing::kInterruptOut;
using testing::kIsochronousIn;
using testing::ofKind;
using Kind = SimulatedBusOperation::Kind;
using Pipe = InterfaceMonitor::Pipe;
using namespace std::chrono_literals;

class InterfaceMonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<InterfaceMonitor> claim(std::uint8_t number = 0) {
    const USBDevice record = w.record(device);
    return InterfaceMonitor::create(record, record.interfaces.at(number), w.pipeline, w.interfacePlatform());
  }

  USBAccessError claimError(std::uint8_t number) {
    try {
      claim(number);
    } catch (const Failure<USBAccessError>& f) {
      return f.error;
    }
    ADD_FAILURE() << "the claim succeeded";
    return {};
  }

  testing::MonitorWorld w;
  RegistryEntryID device = w.bus->attach(testing::widgetBuilder().build());
};

TEST_F(InterfaceMonitorTest, ClaimingKeepsThePipeTable) {
  auto monitor = claim();
  EXPECT_TRUE(monitor->isClaimed());
  EXPECT_EQ(monitor->interfaceNumber(), 0);
  EXPECT_EQ(monitor->pipes(), (std::vector<Pipe>{{kBulkIn, TransferType::bulk, 64, 0},
                                                 {kBulkOut, TransferType::bulk, 64, 0},
                                                 {kInterruptIn, TransferType::interrupt, 8, 1},
                                                 {kInterruptOut, TransferType::interrupt, 8, 1},
                                                 {kIsochronousIn, TransferType::isochronous, 192, 1}}));
  EXPECT_EQ(monitor->inPipes(), (std::vector<Pipe>{{kBulkIn, TransferType::bulk, 64, 0},
                                                   {kInterruptIn, TransferType::interrupt, 8, 1}}));
}

TEST_F(InterfaceMonitorTest, AClaimThatFailsLeavesNoMonitor) {
  // Held by the HID driver.
  EXPECT_EQ(claimError(1), (USBAccessError{IOReturn::exclusiveAccess, "Claim interface 1"}));
  w.bus->failClaim(device, 0, IOReturn::notPrivileged);
  EXPECT_EQ(claimError(0), (USBAccessError{IOReturn::notPrivileged, "Claim interface 0"}));
  const USBDevice record = w.record(device);
  w.bus->detach(device);
  w.world->runReady();
  try {
    InterfaceMonitor::create(record, record.interfaces.at(0), w.pipeline, w.interfacePlatform());
    FAIL() << "claimed a detached interface";
  } catch (const Failure<USBAccessError>& f) {
    EXPECT_EQ(f.error, (USBAccessError{IOReturn::noDevice, "Claim interface 0"}));
  }
}

TEST_F(InterfaceMonitorTest, APipeWhosePropertiesCantBeReadIsLeftOut) {
  w.bus->failPipeProperties(device, 0, 2, IOReturn::notResponding);
  auto monitor = claim();
  ASSERT_EQ(monitor->pipes().size(), 4u);
  EXPECT_EQ(monitor->pipes()[1].address, kInterruptIn);
  EXPECT_EQ(monitor->pipes()[3].address, kIsochronousIn);
}

TEST_F(InterfaceMonitorTest, AReadIsRecordedAsATransferOfTheInterface) {
  auto monitor = claim();
  monitor->startReading();
  w.bus->queueIn(device, kBulkIn, {1, 2, 3}, 250ms);
  w.advance(250ms);

  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  const TransferEvent& e = events[0];
  const USBDevice record = w.record(device);
  EXPECT_DOUBLE_EQ(e.timestamp, 0.25);
  EXPECT_TRUE(e.wallClock.has_value());
  EXPECT_EQ(e.deviceKey, record.captureKey());
  EXPECT_EQ(e.deviceLabel, record.captureLabel());
  EXPECT_EQ(e.interfaceNumber, Observed<std::int64_t>(0));
  EXPECT_EQ(e.endpointAddress, Observed<std::uint8_t>(kBulkIn));
  EXPECT_EQ(e.direction, TransferDirection::deviceToHost);
  EXPECT_EQ(e.transferType, Observed<TransferType>(TransferType::bulk));
  EXPECT_EQ(e.setup, std::nullopt);
  EXPECT_EQ(e.reportID, std::nullopt);
  EXPECT_EQ(e.requestedLength, Observed<std::int64_t>(64));
  EXPECT_EQ(e.actualLength, Observed<std::int64_t>(3));
  EXPECT_EQ(e.payload, PayloadState::captured({1, 2, 3}, 3));
  EXPECT_EQ(e.status, Observed<CompletionStatus>(CompletionStatus::success));
  EXPECT_EQ(e.statusCode, 0);
  EXPECT_EQ(e.statusText, std::nullopt);
  EXPECT_TRUE(e.duration.isNotSupported());
  EXPECT_EQ(e.source, CaptureSourceKind::interfaceMonitor);
  EXPECT_EQ(e.origin, "Interface 0");
  EXPECT_EQ(monitor->readCount(), 1);
  EXPECT_TRUE(monitor->errors().empty());
  monitor->stop();
}

TEST_F(InterfaceMonitorTest, AnOverrunIsRecordedWithItsBytesAndThePipeReadsOn) {
  auto monitor = claim();
  monitor->startReading();
  w.bus->queueIn(device, kInterruptIn, Bytes(12, 0xEE), 10ms);  // the pipe's packets are 8 bytes
  w.bus->queueIn(device, kInterruptIn, {7}, 20ms);
  w.advance(30ms);

  const auto events = w.drained();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].status, Observed<CompletionStatus>(CompletionStatus::overrun));
  EXPECT_EQ(events[0].statusCode, IOReturn::overrun);
  EXPECT_EQ(events[0].statusText, std::string(USBAccessError::meaning(IOReturn::overrun)));
  EXPECT_EQ(events[0].payload, PayloadState::captured(Bytes(8, 0xEE), 8));
  EXPECT_EQ(events[0].requestedLength, Observed<std::int64_t>(8));
  EXPECT_EQ(events[1].payload, PayloadState::captured({7}, 1));
  EXPECT_EQ(monitor->errors(),
            (std::vector<std::string>{USBAccessError{IOReturn::overrun, "Read endpoint 0x83"}.description()}));
  monitor->stop();
}

TEST_F(InterfaceMonitorTest, OnlyTheNewestTwentyErrorTextsStayButEveryReadCounts) {
  auto monitor = claim();
  monitor->startReading();
  for (int i = 1; i <= 25; ++i) w.bus->queueIn(device, kBulkIn, {}, std::chrono::milliseconds(i), IOReturn::transactionTimeout);
  w.advance(30ms);
  EXPECT_EQ(monitor->readCount(), 25);
  const auto errors = monitor->errors();
  EXPECT_EQ(errors.size(), InterfaceMonitor::maximumErrors);
  EXPECT_EQ(errors.front(), USBAccessError({IOReturn::transactionTimeout, "Read endpoint 0x81"}).description());
  EXPECT_EQ(w.drained().size(), 25u);
  monitor->stop();
}

TEST_F(InterfaceMonitorTest, StartingAndStoppingTwiceDoNothingMore) {
  auto monitor = claim();
  monitor->startReading();
  monitor->startReading();
  w.world->runReady();
  EXPECT_EQ(ofKind(w.bus->operations(), Kind::asyncEventSource).size(), 1u);
  monitor->stop();
  monitor->stop();
  EXPECT_FALSE(monitor->isClaimed());
  EXPECT_EQ(ofKind(w.bus->operations(), Kind::interfaceClose).size(), 1u);
  monitor->startReading();  // no longer held: nothing
  EXPECT_EQ(ofKind(w.bus->operations(), Kind::asyncEventSource).size(), 1u);

  // The interface is free again.
  auto again = claim();
  EXPECT_TRUE(again->isClaimed());
}

TEST_F(InterfaceMonitorTest, AMonitorThatFailedToStartReadingStaysHeldUntilStopped) {
  w.bus->failEventSource(device, 0, IOReturn::noResources);
  auto monitor = claim();
  try {
    monitor->startReading();
    FAIL() << "started reading";
  } catch (const Failure<USBAccessError>& f) {
    EXPECT_EQ(f.error, (USBAccessError{IOReturn::noResources, "Start reading interface 0"}));
  }
  std::weak_ptr<InterfaceMonitor> weak = monitor;
  monitor.reset();
  auto held = weak.lock();
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->isClaimed());
  held->stop();
  held.reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(InterfaceMonitorTest, WritesGoToTheOutPipeUntilStopped) {
  auto monitor = claim();
  monitor->startReading();
  w.advance(5ms);
  const auto written = monitor->writePipe(kBulkOut, Bytes{1, 2}, 1000);
  EXPECT_EQ(written.code, IOReturn::success);
  EXPECT_EQ(w.bus->written(device, kBulkOut), (std::vector<Bytes>{{1, 2}}));
  EXPECT_EQ(monitor->writePipe(kBulkIn, Bytes{1}, 1000).code, IOReturn::badArgument);
  monitor->stop();
  const auto afterStop = monitor->writePipe(kBulkOut, Bytes{3}, 1000);
  EXPECT_EQ(afterStop.code, IOReturn::notOpen);
  EXPECT_EQ(afterStop.startTime, 0u);
  EXPECT_EQ(afterStop.endTime, 0u);
  // Writes are not recorded by the monitor.
  EXPECT_TRUE(w.drained().empty());
}

}  // namespace
}  // namespace pollwick
