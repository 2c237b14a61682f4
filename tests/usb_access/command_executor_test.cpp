// The device command executor against the simulated bus in virtual time:
// readiness, the gate before and after the interval wait, the interval, what
// each transport sends and records, the answer's wait, cancellation.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <concepts>
#include <future>
#include <map>
#include <stop_token>
#include <string>

#include "monitor_world.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/usb_access/device_command_executor.hpp"
#include "pollwick/usb_access/ioreturn.hpp"
#include "pollwick/usb_access/usb_access_error.hpp"

namespace pollwick {
namespace {

using testing::kBulkIn;
using testing::kBulkOut;
using testing::kHIDIn;
using testing::kInterruptIn;
using testing::kInterruptOut;
using testing::ofKind;
using Kind = SimulatedBusOperation::Kind;
using namespace std::chrono_literals;

using testing::widgetProfile;

CommandDefinition command(std::string name, CommandTransport transport, Bytes payload = {}) {
  return testing::widgetCommand(std::move(name), std::move(transport), std::move(payload));
}

CommandDefinition vendorRead(std::uint16_t wLength = 8) {
  return command("Read status", CommandTransport::control({0xC0, 0x01, 0, 0, wLength}));
}

CommandDefinition bulkWrite(Bytes payload = {0x10, 0x20}) {
  CommandDefinition c = command("Poke", CommandTransport::bulkOut(), std::move(payload));
  c.interfaceNumber = 0;
  c.endpointAddress = kBulkOut;
  return c;
}

ResponseExpectation expectOn(std::optional<std::uint8_t> endpoint, Bytes pattern, std::int64_t timeoutMs = 500) {
  ResponseExpectation e;
  e.endpointAddress = endpoint;
  e.pattern = std::move(pattern);
  e.timeoutMs = timeoutMs;
  return e;
}

bool isReady(const std::future<CommandResult>& f) { return f.wait_for(0s) == std::future_status::ready; }

CommandSendError sendError(std::future<CommandResult>& f) {
  try {
    f.get();
  } catch (const CommandSendFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "the send was not refused";
  return {};
}

class CommandExecutorTest : public ::testing::Test {
 protected:
  TargetDeviceFacts facts() const {
    TargetDeviceFacts f;
    f.deviceKey = record.captureKey();
    f.vendorID = 0x1209;
    f.productID = 0x0001;
    f.releaseNumber = 0x0100;
    f.interfaceNumbers = {0, 1};
    f.endpoints = {{0, kBulkIn, TransferType::bulk, 64},
                   {0, kBulkOut, TransferType::bulk, 64},
                   {0, kInterruptIn, TransferType::interrupt, 8},
                   {0, kInterruptOut, TransferType::interrupt, 8},
                   {1, kHIDIn, TransferType::interrupt, 8}};
    f.hidInterfaces = {1};
    f.isConnected = connected.load();
    return f;
  }

  std::shared_ptr<InterfaceMonitor> claimAndRead(std::uint8_t number = 0) {
    auto monitor = InterfaceMonitor::create(record, record.interfaces.at(number), w.pipeline, w.interfacePlatform());
    monitor->startReading();
    monitors[number] = monitor;
    return monitor;
  }

  std::shared_ptr<HIDInputMonitor> startListener() {
    listener = HIDInputMonitor::create(record, w.pipeline, {{1, kHIDIn}}, w.hidPlatform());
    listener->start();
    return listener;
  }

  std::future<CommandResult> send(const CommandDefinition& c, std::stop_token stop = {}) {
    return executor->send(c, profile, stop);
  }

  // Runs what is due now (the transfer), then lets the readers deliver.
  void runNow() { w.advance(0ns); }

  // The device requests that reached the device (the C layer's first try
  // is answered "not open" on Linux).
  std::vector<SimulatedBusOperation> requests() const { return ofKind(w.bus->trafficTo(device), Kind::deviceRequest); }

  testing::MonitorWorld w;
  RegistryEntryID device = w.bus->attach(testing::widgetBuilder().build());
  USBDevice record = w.record(device);
  DeviceProfile profile = widgetProfile();
  std::atomic<bool> connected{true};
  std::shared_ptr<HIDInputMonitor> listener;
  std::map<std::int64_t, std::shared_ptr<InterfaceMonitor>> monitors;
  std::shared_ptr<DeviceCommandExecutor> executor = DeviceCommandExecutor::create(
      record, w.pipeline, [this] { return facts(); }, [this] { return listener; },
      [this](std::int64_t n) -> std::shared_ptr<InterfaceMonitor> {
        const auto it = monitors.find(n);
        return it == monitors.end() ? nullptr : it->second;
      },
      {w.bus, w.bus, w.world, w.world});
};

TEST_F(CommandExecutorTest, ReadinessFollowsTheTransport) {
  CommandDefinition hidOut = command("Light", CommandTransport::hidOutputReport(2), {1});
  hidOut.interfaceNumber = 1;
  CommandDefinition unnamed = bulkWrite();
  unnamed.interfaceNumber.reset();
  CommandDefinition zeroTimeout = vendorRead();
  zeroTimeout.timeoutMs = 0;

  // A control command is always ready, with no listener and no claim.
  EXPECT_EQ(executor->readiness(vendorRead()), std::nullopt);
  EXPECT_EQ(executor->readiness(hidOut), std::string(DeviceCommandExecutor::startHIDListenerText));
  EXPECT_EQ(executor->readiness(unnamed), std::string(DeviceCommandExecutor::noInterfaceText));
  EXPECT_EQ(executor->readiness(bulkWrite()), "Claim interface 0 first (Live Signal Monitor \u2192 Sources).");
  EXPECT_EQ(executor->readiness(zeroTimeout), CommandSending::timeoutProblem(zeroTimeout));

  startListener();
  auto monitor = claimAndRead();
  EXPECT_EQ(executor->readiness(hidOut), std::nullopt);
  EXPECT_EQ(executor->readiness(bulkWrite()), std::nullopt);
  listener->stop();
  monitor->stop();
  EXPECT_EQ(executor->readiness(hidOut), std::string(DeviceCommandExecutor::startHIDListenerText));
  EXPECT_EQ(executor->readiness(bulkWrite()), DeviceCommandExecutor::claimInterfaceText(0));
}

// A running listener without the HID node a report needs: the command is
// not ready, and the sentence names that cause (not a gone device).
TEST_F(CommandExecutorTest, AReportWithoutAnOpenHIDNodeIsNotReadyAndSaysSo) {
  SimulatedDevice bare = testing::widgetBuilder(0x0003, "Bare", 6, "SN-7").build();
  bare.interfaceDrivers.erase(1);  // no HID driver: the kernel made no hidraw node
  const RegistryEntryID bareID = w.bus->attach(std::move(bare));
  const USBDevice bareRecord = w.record(bareID);
  auto bareListener = HIDInputMonitor::create(bareRecord, w.pipeline, {{1, kHIDIn}}, w.hidPlatform());
  bareListener->start();
  ASSERT_TRUE(bareListener->isRunning());
  ASSERT_EQ(bareListener->matchedDeviceCount(), 0);
  auto bareExecutor = DeviceCommandExecutor::create(
      bareRecord, w.pipeline, [this] { return facts(); }, [&] { return bareListener; },
      [](std::int64_t) { return std::shared_ptr<InterfaceMonitor>(); }, {w.bus, w.bus, w.world, w.world});
  CommandDefinition light = command("Light", CommandTransport::hidOutputReport(0), {1});
  light.interfaceNumber = 1;
  light.safety = SafetyClass::indicator;
  const std::string none =
      "No HID node of this device is open, so no report can be sent. The kernel created no hidraw node for this USB "
      "device.";
  EXPECT_EQ(bareExecutor->readiness(light), none);
  auto refused = bareExecutor->send(light, profile, {});
  runNow();
  EXPECT_EQ(sendError(refused), CommandSendError::notReady(none));
  EXPECT_TRUE(ofKind(w.bus->operations(), Kind::hidSetReport).empty());

  // The widget's listener has a node for its HID interface 1 only.
  startListener();
  EXPECT_EQ(executor->readiness(light), std::nullopt);
  CommandDefinition other = light;
  other.interfaceNumber = 0;
  EXPECT_EQ(executor->readiness(other), "No HID node of interface 0 is open, so no report can be sent.");
}

TEST_F(CommandExecutorTest, ARefusedSendTouchesNothingAndLeavesTheIntervalAlone) {
  CommandDefinition observed = vendorRead();
  observed.verification = VerificationStatus::observed;
  auto refused = send(observed);
  ASSERT_TRUE(isReady(refused));
  const CommandSendError error = sendError(refused);
  EXPECT_EQ(error.kind, CommandSendError::Kind::blocked);
  EXPECT_EQ(error.messages,
            (std::vector<std::string>{"Only Documented or Verified commands are sent. This one is Observed."}));

  auto notReady = send(bulkWrite());
  EXPECT_EQ(sendError(notReady), CommandSendError::notReady(DeviceCommandExecutor::claimInterfaceText(0)));

  runNow();
  EXPECT_TRUE(w.bus->trafficTo(device).empty());
  EXPECT_TRUE(w.drained().empty());
  EXPECT_TRUE(executor->limiter().snapshot().lastSent.empty());

  // The next send goes at once.
  w.bus->onControl(device, {.bmRequestType = 0xC0, .bRequest = 0x01}, {IOReturn::success, {1}, {}});
  auto sent = send(vendorRead());
  runNow();
  ASSERT_TRUE(isReady(sent));
  EXPECT_EQ(requests().at(0).time, 0ns);
}

TEST_F(CommandExecutorTest, AControlReadGivesAndRecordsOnlyTheBytesReturned) {
  w.bus->onControl(device, {.bmRequestType = 0xC0, .bRequest = 0x01}, {IOReturn::success, {0xA, 0xB, 0xC}, 2ms});
  auto future = send(vendorRead(8));
  runNow();
  ASSERT_TRUE(isReady(future));
  const CommandResult result = future.get();
  EXPECT_EQ(result.status, CompletionStatus::success);
  EXPECT_EQ(result.statusCode, 0);
  EXPECT_EQ(result.message, "Sent.");
  EXPECT_EQ(result.commandName, "Read status");
  EXPECT_EQ(result.response, (Bytes{0xA, 0xB, 0xC}));
  EXPECT_EQ(result.responseMatched, std::nullopt);
  ASSERT_TRUE(result.duration.has_value());
  EXPECT_GE(*result.duration, 0.002);

  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  const TransferEvent& e = events[0];
  EXPECT_DOUBLE_EQ(e.timestamp, 0.002);
  EXPECT_EQ(e.deviceKey, record.captureKey());
  EXPECT_TRUE(e.interfaceNumber.isNotSupported());
  EXPECT_EQ(e.endpointAddress, Observed<std::uint8_t>(0x80));
  EXPECT_EQ(e.direction, TransferDirection::deviceToHost);
  EXPECT_EQ(e.transferType, Observed<TransferType>(TransferType::control));
  EXPECT_EQ(e.setup, (SetupPacket{0xC0, 0x01, 0, 0, 8}));
  EXPECT_EQ(e.requestedLength, Observed<std::int64_t>(8));
  EXPECT_EQ(e.actualLength, Observed<std::int64_t>(3));
  EXPECT_EQ(e.payload, PayloadState::captured({0xA, 0xB, 0xC}, 3));
  EXPECT_EQ(e.duration, Observed<double>(0.002));
  EXPECT_EQ(e.source, CaptureSourceKind::pollwickRequest);
  EXPECT_EQ(e.origin, "Command: Read status");
}

TEST_F(CommandExecutorTest, AControlWriteSendsItsPayloadAndRecordsItsInterface) {
  const Bytes payload{1, 2, 3, 4, 5, 6, 7, 8};
  CommandDefinition c = command("Set mode", CommandTransport::control({0x41, 0x03, 0, 0x0102, 8}), payload);
  w.bus->onControl(device, {.bmRequestType = 0x41}, {IOReturn::success, {}, {}});
  auto future = send(c);
  runNow();
  ASSERT_TRUE(isReady(future));
  const CommandResult result = future.get();
  EXPECT_EQ(result.message, "Sent.");
  EXPECT_EQ(result.sentBytes, payload);
  EXPECT_EQ(result.response, std::nullopt);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].data, payload);
  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].interfaceNumber, Observed<std::int64_t>(2));  // interface recipient: wIndex & 0xFF
  EXPECT_EQ(events[0].direction, TransferDirection::hostToDevice);
  EXPECT_EQ(events[0].endpointAddress, Observed<std::uint8_t>(0x00));
  EXPECT_EQ(events[0].payload, PayloadState::captured(payload, 8));

  // A payload shorter than wLength is refused before anything is sent.
  w.advance(1s);
  auto shortWrite = send(command("Set mode", CommandTransport::control({0x41, 0x03, 0, 0x0102, 8}), {1, 2}));
  runNow();
  EXPECT_EQ(sendError(shortWrite),
            CommandSendError::blocked({"wLength (8) must equal the payload length (2)."}));
  EXPECT_EQ(requests().size(), 1u);
}

// The transfer itself is reached only through `send`, behind the gate.
template <typename T>
concept TransfersWithoutTheGate = requires(T& executor, const CommandDefinition& c) { executor.performSend(c); };
static_assert(!TransfersWithoutTheGate<DeviceCommandExecutor>);

TEST_F(CommandExecutorTest, RequestsThatChangeTheDevicesStateNeverReachIt) {
  // Read-only, verified and of the widget, so only the request itself is refused.
  struct Case {
    SetupPacket setup;
    const char* name;
  };
  const Case cases[] = {{{0x00, 9, 1, 0, 0}, "SET_CONFIGURATION"},
                        {{0x80, 9, 1, 0, 0}, "SET_CONFIGURATION"},
                        {{0x02, 1, 0, 0x81, 0}, "CLEAR_FEATURE"},
                        {{0x01, 11, 1, 0, 0}, "SET_INTERFACE"},
                        {{0x00, 5, 7, 0, 0}, "SET_ADDRESS"}};
  for (const Case& c : cases) {
    auto future = send(command("Reconfigure", CommandTransport::control(c.setup)));
    runNow();
    ASSERT_TRUE(isReady(future)) << c.name;
    const CommandSendError error = sendError(future);
    EXPECT_EQ(error.kind, CommandSendError::Kind::blocked) << c.name;
    EXPECT_EQ(error.messages, (std::vector<std::string>{fmt::format(
                                  "Standard request {} changes device state and is never sent.", c.name)}));
  }
  w.advance(1s);
  EXPECT_TRUE(w.bus->trafficTo(device).empty());
  EXPECT_TRUE(w.drained().empty());
}

TEST_F(CommandExecutorTest, AFailedControlRequestIsAResultAndARecordedTransfer) {
  w.bus->onControl(device, {.bmRequestType = 0xC0}, {IOReturn::pipeStalled, {}, {}});
  auto future = send(vendorRead());
  runNow();
  const CommandResult result = future.get();
  EXPECT_EQ(result.status, CompletionStatus::stall);
  EXPECT_EQ(result.statusCode, IOReturn::pipeStalled);
  EXPECT_EQ(result.message, (USBAccessError{IOReturn::pipeStalled, vendorRead().transport.summary()}).description());
  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].statusText, std::string(USBAccessError::meaning(IOReturn::pipeStalled)));
  EXPECT_EQ(events[0].actualLength, Observed<std::int64_t>(0));

  // A device gone from the registry by the time of the transfer (the facts
  // still say connected): no transfer, nothing recorded.
  w.bus->detach(device);
  w.advance(1s);
  auto goneFuture = send(vendorRead());
  runNow();
  ASSERT_TRUE(isReady(goneFuture));
  const CommandResult gone = goneFuture.get();
  EXPECT_EQ(gone.status, CompletionStatus::error);
  EXPECT_EQ(gone.statusCode, -536870208);
  EXPECT_EQ(gone.duration, std::nullopt);
  EXPECT_TRUE(w.drained().empty());
}

TEST_F(CommandExecutorTest, TheSecondOfTwoCommandsWaitsTheIntervalFromTheEndOfTheFirst) {
  w.bus->onControl(device, {.bmRequestType = 0xC0, .bRequest = 0x01}, {IOReturn::success, {1}, 10ms});
  auto first = send(vendorRead());
  auto second = send(vendorRead());
  runNow();
  ASSERT_TRUE(isReady(first));
  EXPECT_FALSE(isReady(second));
  w.advance(259ms);
  EXPECT_FALSE(isReady(second));
  w.advance(1ms);
  w.advance(10ms);
  ASSERT_TRUE(isReady(second));
  EXPECT_EQ(second.get().status, CompletionStatus::success);
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].time, 10ms);
  EXPECT_EQ(sent[1].time, 270ms);  // started at 260 ms, 250 ms after the first ended
}

TEST_F(CommandExecutorTest, ACancellationDuringTheWaitSendsNothing) {
  w.bus->onControl(device, {.bmRequestType = 0xC0}, {IOReturn::success, {1}, {}});
  auto first = send(vendorRead());
  runNow();
  std::stop_source stop;
  auto second = send(vendorRead(), stop.get_token());
  w.advance(100ms);
  stop.request_stop();
  w.advance(0ns);
  ASSERT_TRUE(isReady(second));
  EXPECT_EQ(sendError(second), CommandSendError::cancelled());
  w.advance(1s);
  EXPECT_EQ(requests().size(), 1u);

  // A send that was cancelled before it began never reaches the device either.
  std::stop_source early;
  early.request_stop();
  auto third = send(vendorRead(), early.get_token());
  w.advance(1s);
  EXPECT_EQ(sendError(third), CommandSendError::cancelled());
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(CommandExecutorTest, TheDeviceIsCheckedAgainAfterTheWait) {
  w.bus->onControl(device, {.bmRequestType = 0xC0}, {IOReturn::success, {1}, {}});
  auto first = send(vendorRead());
  runNow();
  auto second = send(vendorRead());
  connected = false;
  w.advance(300ms);
  ASSERT_TRUE(isReady(second));
  const CommandSendError error = sendError(second);
  EXPECT_EQ(error.kind, CommandSendError::Kind::blocked);
  EXPECT_EQ(error.messages, (std::vector<std::string>{"The device must be connected."}));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(CommandExecutorTest, APipeWriteWhoseMonitorIsGoneFailsWithoutARecord) {
  claimAndRead();
  int asked = 0;
  auto monitor = monitors[0];
  auto vanishing = DeviceCommandExecutor::create(
      record, w.pipeline, [this] { return facts(); }, [] { return std::shared_ptr<HIDInputMonitor>(); },
      [&asked, monitor](std::int64_t) { return ++asked == 1 ? monitor : nullptr; }, {w.bus, w.bus, w.world, w.world});
  CommandDefinition c = bulkWrite();
  c.transport = CommandTransport::interruptOut();
  c.endpointAddress = kInterruptOut;
  auto future = vanishing->send(c, profile, {});
  runNow();
  const CommandResult result = future.get();
  EXPECT_EQ(result.status, CompletionStatus::error);
  EXPECT_EQ(result.statusCode, -536870195);
  EXPECT_EQ(result.message, (USBAccessError{IOReturn::notOpen, c.transport.summary()}).description());
  EXPECT_EQ(result.sentBytes, c.payload);
  EXPECT_EQ(result.duration, std::nullopt);
  EXPECT_TRUE(w.drained().empty());
  EXPECT_TRUE(w.bus->written(device, kInterruptOut).empty());
  // It still counts for the interval.
  EXPECT_EQ(vanishing->limiter().snapshot().lastSent.count(record.captureKey()), 1u);
}

TEST_F(CommandExecutorTest, ABulkWriteIsRecordedWithTheWritesOwnTimes) {
  claimAndRead();
  auto future = send(bulkWrite({5, 6, 7}));
  runNow();
  const CommandResult result = future.get();
  EXPECT_EQ(result.message, "Sent.");
  EXPECT_EQ(w.bus->written(device, kBulkOut), (std::vector<Bytes>{{5, 6, 7}}));
  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].interfaceNumber, Observed<std::int64_t>(0));
  EXPECT_EQ(events[0].endpointAddress, Observed<std::uint8_t>(kBulkOut));
  EXPECT_EQ(events[0].transferType, Observed<TransferType>(TransferType::bulk));
  EXPECT_EQ(events[0].requestedLength, Observed<std::int64_t>(3));
  EXPECT_EQ(events[0].actualLength, Observed<std::int64_t>(3));
  EXPECT_EQ(events[0].origin, "Command: Poke");
}

TEST_F(CommandExecutorTest, TheAnswerIsTheDevicesNextInTransferOnTheExpectedEndpoint) {
  claimAndRead();
  // Another device of the same kind, also read.
  const auto other = w.bus->attach(testing::widgetBuilder().at(1, {3}).build());
  const USBDevice otherRecord = w.record(other);
  auto otherMonitor =
      InterfaceMonitor::create(otherRecord, otherRecord.interfaces.at(0), w.pipeline, w.interfacePlatform());
  otherMonitor->startReading();

  CommandDefinition c = bulkWrite();
  c.expectedResponse = expectOn(kBulkIn, {0x55});
  SimulatedTrigger trigger;
  trigger.on = SimulatedTrigger::On::pipeWrite;
  trigger.endpoint = kBulkOut;
  trigger.actions = {SimulatedAction::in(kInterruptIn, {0x55}, 10ms)};  // another endpoint
  w.bus->addTrigger(device, trigger);
  w.bus->queueIn(other, kBulkIn, {0x55}, 20ms);  // another device

  auto future = send(c);
  runNow();
  // A transfer of the device from another source in the wrong direction, and
  // one whose endpoint was not seen.
  TransferEvent out;
  out.deviceKey = record.captureKey();
  out.direction = TransferDirection::hostToDevice;
  out.endpointAddress = kBulkIn;
  out.source = CaptureSourceKind::interfaceMonitor;
  out.timestamp = 0.03;
  w.pipeline->submit(out);
  TransferEvent unseen = out;
  unseen.direction = TransferDirection::deviceToHost;
  unseen.endpointAddress = Observed<std::uint8_t>::unavailable();
  w.pipeline->submit(unseen);

  w.advance(499ms);
  EXPECT_FALSE(isReady(future));
  w.advance(1ms);
  ASSERT_TRUE(isReady(future));
  const CommandResult result = future.get();
  EXPECT_EQ(result.status, CompletionStatus::success);
  EXPECT_EQ(result.responseMatched, false);
  EXPECT_EQ(result.response, std::nullopt);
  EXPECT_EQ(result.message, "Sent. No response within 500 ms.");
  EXPECT_EQ(w.pipeline->waiterCount(), 0u);
  otherMonitor->stop();
}

TEST_F(CommandExecutorTest, AnAnswerTimeoutOutsideThePlatformsRangeIsNotReady) {
  claimAndRead();
  // As a profile may hold it: far beyond what nanoseconds can count.
  CommandDefinition c = bulkWrite();
  c.expectedResponse = expectOn(kBulkIn, {0x55}, 9'223'372'036'854'775);
  const std::string sentence =
      "The expected response's timeout (9223372036854775 ms) must be between 1 and 60000 ms.";
  EXPECT_EQ(executor->readiness(c), sentence);
  auto future = send(c);
  runNow();
  w.advance(1s);
  ASSERT_TRUE(isReady(future));
  EXPECT_EQ(sendError(future), CommandSendError::notReady(sentence));
  EXPECT_TRUE(w.bus->written(device, kBulkOut).empty());
  EXPECT_TRUE(w.drained().empty());

  // A control read brings its answer back itself: that time-out is never used.
  w.bus->onControl(device, {.bmRequestType = 0xC0, .bRequest = 0x01}, {IOReturn::success, {0x55}, {}});
  CommandDefinition read = vendorRead(1);
  read.expectedResponse = expectOn(std::nullopt, {0x55}, 9'223'372'036'854'775);
  auto answered = send(read);
  runNow();
  ASSERT_TRUE(isReady(answered));
  const CommandResult result = answered.get();
  EXPECT_EQ(result.responseMatched, true);
  EXPECT_EQ(result.message, "Sent.");
}

TEST_F(CommandExecutorTest, AnAnswerIsMatchedEvenWhenItComesDuringTheTransfer) {
  claimAndRead();
  for (const auto delay : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(30ms)}) {
    CommandDefinition c = bulkWrite();
    c.expectedResponse = expectOn(kBulkIn, {0x55, 0x01});
    SimulatedTrigger trigger;
    trigger.on = SimulatedTrigger::On::pipeWrite;
    trigger.endpoint = kBulkOut;
    trigger.once = true;
    trigger.actions = {SimulatedAction::in(kBulkIn, {0x55, 0x01, 0x02}, delay)};
    w.bus->addTrigger(device, trigger);
    auto future = send(c);
    runNow();
    w.advance(100ms);
    ASSERT_TRUE(isReady(future)) << "delay " << delay.count();
    const CommandResult result = future.get();
    EXPECT_EQ(result.responseMatched, true) << "delay " << delay.count();
    EXPECT_EQ(result.response, (Bytes{0x55, 0x01, 0x02}));
    EXPECT_EQ(result.message, "Sent.");
    w.advance(1s);
  }
}

TEST_F(CommandExecutorTest, AWithheldAnswerIsReportedWithoutBytes) {
  claimAndRead();
  w.pipeline->setPolicy(PayloadPolicy{{{record.captureKey(), "profile policy"}}});
  CommandDefinition c = bulkWrite();
  c.expectedResponse = expectOn(std::nullopt, {0x55});
  SimulatedTrigger trigger;
  trigger.on = SimulatedTrigger::On::pipeWrite;
  trigger.actions = {SimulatedAction::in(kBulkIn, {0x55}, 5ms)};
  w.bus->addTrigger(device, trigger);
  auto future = send(c);
  runNow();
  w.advance(10ms);
  ASSERT_TRUE(isReady(future));
  const CommandResult result = future.get();
  EXPECT_EQ(result.responseMatched, std::nullopt);
  EXPECT_EQ(result.response, std::nullopt);
  EXPECT_EQ(result.message,
            "Sent. A response arrived but its payload isn't recorded (payload capture is off for this device).");
}

TEST_F(CommandExecutorTest, AFailedWriteDoesNotWaitForAnAnswer) {
  claimAndRead();
  w.bus->onWrite(device, kBulkOut, {IOReturn::pipeStalled, IOReturn::pipeStalled});
  CommandDefinition c = bulkWrite();
  c.expectedResponse = expectOn(kBulkIn, {0x55});
  auto future = send(c);
  runNow();
  ASSERT_TRUE(isReady(future));
  const CommandResult result = future.get();
  EXPECT_EQ(result.status, CompletionStatus::stall);
  EXPECT_EQ(result.responseMatched, std::nullopt);
  EXPECT_EQ(w.pipeline->waiterCount(), 0u);
  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].actualLength, Observed<std::int64_t>(0));
}

TEST_F(CommandExecutorTest, AFeatureReportReadIsMatchedAgainstItsOwnBytes) {
  startListener();
  w.bus->onHIDGetReport(device, 1, HIDReportType::feature, 2, {IOReturn::success, {2, 0x42, 0}});
  CommandDefinition c = command("Read mode", CommandTransport::hidGetFeatureReport(2, 4));
  c.interfaceNumber = 1;
  c.expectedResponse = expectOn(std::nullopt, {2, 0x42});
  auto future = send(c);
  runNow();
  ASSERT_TRUE(isReady(future));
  const CommandResult result = future.get();
  EXPECT_EQ(result.response, (Bytes{2, 0x42, 0}));
  EXPECT_EQ(result.responseMatched, true);
  const auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].direction, TransferDirection::deviceToHost);
  EXPECT_EQ(events[0].transferType, Observed<TransferType>(TransferType::control));
  EXPECT_EQ(events[0].reportID, std::uint8_t{2});
  EXPECT_EQ(events[0].requestedLength, Observed<std::int64_t>(3));
  EXPECT_TRUE(events[0].endpointAddress.isUnavailable());
}

TEST_F(CommandExecutorTest, ReportsGoThroughTheListenerAndAStoppedOneFindsNoDevice) {
  startListener();
  CommandDefinition c = command("Light", CommandTransport::hidOutputReport(2), {1, 2});
  c.interfaceNumber = 1;
  c.safety = SafetyClass::indicator;
  auto future = send(c);
  runNow();
  EXPECT_EQ(future.get().message, "Sent.");
  const auto sets = ofKind(w.bus->operations(), Kind::hidSetReport);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].data, (Bytes{2, 1, 2}));
  EXPECT_EQ(sets[0].reportType, HIDReportType::output);
  auto events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].interfaceNumber, Observed<std::int64_t>(1));
  EXPECT_TRUE(events[0].endpointAddress.isUnavailable());
  EXPECT_EQ(events[0].transferType, Observed<TransferType>(TransferType::interrupt));
  EXPECT_EQ(events[0].reportID, std::uint8_t{2});
  EXPECT_EQ(events[0].payload, PayloadState::captured({1, 2}, 2));

  // Stopped after the readiness test: the listener answers that the device is gone.
  w.advance(1s);
  auto late = send(c);
  listener->stop();
  runNow();
  const CommandResult result = late.get();
  EXPECT_EQ(result.statusCode, IOReturn::noDevice);
  events = w.drained();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].actualLength, Observed<std::int64_t>(0));

  // No listener at all at transfer time (there was one for the readiness
  // test): nothing recorded.
  startListener();
  int asked = 0;
  auto vanishing = DeviceCommandExecutor::create(
      record, w.pipeline, [this] { return facts(); },
      [this, &asked] { return ++asked == 1 ? listener : std::shared_ptr<HIDInputMonitor>(); },
      [](std::int64_t) { return std::shared_ptr<InterfaceMonitor>(); }, {w.bus, w.bus, w.world, w.world});
  w.advance(1s);
  auto noneFuture = vanishing->send(c, profile, {});
  runNow();
  ASSERT_TRUE(isReady(noneFuture));
  const CommandResult none = noneFuture.get();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(none.statusCode, IOReturn::notOpen);
  EXPECT_TRUE(w.drained().empty());
}

}  // namespace
}  // namespace pollwick
