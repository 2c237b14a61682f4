// The probe against the simulated bus: devices that answer, stall, time out,
// go away in the middle of a run or are held by a driver, and the recorded
// real devices. Whatever happens, the bus sees only standard GET requests on
// endpoint 0 and reads of IN pipes.

#include <filesystem>

#include <gtest/gtest.h>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/probe/direct_probe.hpp"
#include "probe_test_support.hpp"
#include "comma_locale.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

using testing::ProbeWorld;
using testing::stateOf;
using testing::vendorDevice;
using Kind = SimulatedBusOperation::Kind;

// Every operation that reached a device or asked the system to act on one
// is a standard GET on endpoint 0, an IN read, a claim or release, an open
// or close of the device node, or a cached read.
void expectReadOnly(const std::vector<SimulatedBusOperation>& log) {
  for (const auto& op : log) {
    switch (op.kind) {
      case Kind::deviceRequest: {
        ASSERT_TRUE(op.setup.has_value()) << op.description();
        EXPECT_EQ(op.setup->bmRequestType & 0xE0, 0x80) << op.description();
        const std::uint8_t r = op.setup->bRequest;
        EXPECT_TRUE(r == 0 || r == 6 || r == 8 || r == 10) << op.description();
        EXPECT_TRUE(op.data.size() <= op.setup->wLength) << op.description();
        break;
      }
      case Kind::readPipe:
        ASSERT_TRUE(op.endpoint.has_value()) << op.description();
        EXPECT_NE(*op.endpoint & 0x80, 0) << op.description();
        break;
      case Kind::deviceUserClient:
      case Kind::deviceOpen:
      case Kind::deviceClose:
      case Kind::cachedConfiguration:
      case Kind::interfaceUserClient:
      case Kind::interfaceOpen:
      case Kind::interfaceClose: break;
      default: ADD_FAILURE() << "unexpected operation: " << op.description();
    }
  }
}

// Transfer IDs are 1, 2, 3, ... with one transfer per step that reached the
// transport; every step's and entry's transfer is in the record.
void expectConsistent(const testing::ProbeOutcome& out) {
  const DirectProbeRun& run = out.run;
  EXPECT_EQ(out.seen, run.activity);
  for (std::size_t i = 0; i < run.transfers.size(); ++i) {
    EXPECT_EQ(run.transfers[i].id, i + 1);
    EXPECT_TRUE(run.transfers[i].isFromDirectAnalysis());
    EXPECT_EQ(run.transfers[i].deviceKey, run.device.captureKey);
  }
  std::size_t withTransfer = 0;
  for (const auto& s : run.steps) {
    if (s.kind == ProbeStepKind::osCache) {
      EXPECT_EQ(s.transferID, std::nullopt);
      continue;
    }
    ++withTransfer;
    ASSERT_TRUE(s.transferID.has_value()) << s.name;
    ASSERT_LE(*s.transferID, run.transfers.size());
    EXPECT_EQ(run.transfers[*s.transferID - 1].origin, "Direct Analysis: " + s.name);
  }
  EXPECT_EQ(withTransfer, run.transfers.size());
  EXPECT_EQ(run.stages.size(), 7u);
  EXPECT_TRUE(run.finishedAt.has_value());
}

// Requests addressed to the interface a kernel driver holds (interface 1
// and its endpoint 0x86) are refused by the system without reaching the
// device.
bool refusedBySystem(const ProbeStep& s) {
  if (s.name != "GET_STATUS Interface 1" && s.name != "GET_INTERFACE 1" && s.name != "GET_STATUS Endpoint 0x86") {
    return false;
  }
  EXPECT_EQ(s.outcome, ProbeStepOutcome::denied) << s.name;
  return true;
}

std::vector<std::string> activityTitles(const DirectProbeRun& run, ActivityKind kind) {
  std::vector<std::string> out;
  for (const auto& e : run.activity) {
    if (e.kind == kind) out.push_back(e.title);
  }
  return out;
}

TEST(DirectProbeOnBus, DeviceThatAnswers) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  w.bus->queueIn(id, 0x81, Bytes{0xAA, 0xBB, 0xCC}, std::chrono::milliseconds(10));
  w.bus->queueIn(id, 0x83, Bytes{}, std::chrono::milliseconds(5));
  w.bus->clearOperations();
  const auto out = testing::probe(w, w.context(id));
  const DirectProbeRun& run = out.run;
  expectReadOnly(w.bus->operations());
  expectConsistent(out);

  EXPECT_EQ(testing::stepNames(run), (std::vector<std::string>{
                                         "Cached configuration descriptor",
                                         "GET_DESCRIPTOR Device",
                                         "GET_DESCRIPTOR Configuration (header)",
                                         "GET_DESCRIPTOR Configuration",
                                         "GET_DESCRIPTOR String 0 (languages)",
                                         "GET_DESCRIPTOR String 1 (iManufacturer)",
                                         "GET_DESCRIPTOR String 2 (iProduct)",
                                         "GET_DESCRIPTOR String 3 (iSerialNumber)",
                                         "GET_DESCRIPTOR String 4 (iInterface 0)",
                                         "GET_DESCRIPTOR Device Qualifier",
                                         "GET_STATUS Device",
                                         "GET_CONFIGURATION",
                                         "GET_STATUS Interface 0",
                                         "GET_INTERFACE 0",
                                         "GET_STATUS Interface 1",
                                         "GET_INTERFACE 1",
                                         "GET_STATUS Endpoint 0x81",
                                         "GET_STATUS Endpoint 0x02",
                                         "GET_STATUS Endpoint 0x83",
                                         "GET_STATUS Endpoint 0x85",
                                         "GET_STATUS Endpoint 0x86",
                                         "Bulk IN 0x81 read 1/2",
                                         "Bulk IN 0x81 read 2/2",
                                         "Interrupt IN 0x83 read 1/2",
                                         "Interrupt IN 0x83 read 2/2",
                                     }));
  EXPECT_EQ(testing::findStep(run, "GET_DESCRIPTOR String 2 (iProduct)")->decoded,
            std::vector<std::string>{"\"Probe target\""});
  EXPECT_EQ(testing::findStep(run, "GET_CONFIGURATION")->decoded,
            std::vector<std::string>{"bConfigurationValue 1"});
  const ProbeStep* read = testing::findStep(run, "Bulk IN 0x81 read 1/2");
  EXPECT_EQ(read->outcome, ProbeStepOutcome::data);
  EXPECT_EQ(read->bytes, (Bytes{0xAA, 0xBB, 0xCC}));
  EXPECT_EQ(read->requested, 512);
  EXPECT_NEAR(*read->duration, 0.010, 1e-9);
  EXPECT_EQ(testing::findStep(run, "Bulk IN 0x81 read 2/2")->outcome, ProbeStepOutcome::timeout);
  const ProbeStep* zero = testing::findStep(run, "Interrupt IN 0x83 read 1/2");
  EXPECT_EQ(zero->outcome, ProbeStepOutcome::zeroLength);
  EXPECT_EQ(zero->reason, "The device answered with a zero-length packet.");
  EXPECT_EQ(zero->requested, 64);

  // The descriptors obtained, in order.
  std::vector<std::string> titles;
  for (const auto& b : run.descriptors) titles.push_back(b.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Configuration (kernel cache)", "Device", "Configuration", "String 0",
                                              "String 1", "String 2", "String 3", "String 4"}));

  // The free interface is opened, read and released; the driver's refused.
  ASSERT_EQ(run.interfaces.size(), 2u);
  EXPECT_TRUE(run.interfaces[0].opened);
  EXPECT_EQ(run.interfaces[0].reason, "Opened by Pollwick (exclusive while the probe runs).");
  EXPECT_EQ(run.interfaces[0].pipes.size(), 4u);
  EXPECT_FALSE(run.interfaces[1].opened);
  EXPECT_EQ(run.interfaces[1].owners, std::vector<std::string>{"usbhid"});
  EXPECT_EQ(run.interfaces[1].ioReturn, IOReturn::exclusiveAccess);
  EXPECT_EQ(run.interfaces[1].reason, "Owned by usbhid. Linux doesn't let another client claim it.");
  EXPECT_EQ(activityTitles(run, ActivityKind::interfaceOpened), std::vector<std::string>{"Interface 0"});
  EXPECT_EQ(activityTitles(run, ActivityKind::interfaceClosed), std::vector<std::string>{"Interface 0"});
  EXPECT_EQ(activityTitles(run, ActivityKind::accessDenied), std::vector<std::string>{"Interface 1"});
  EXPECT_EQ(run.activity.front().detail, "Probe target (1209:0002), High Speed");
  EXPECT_EQ(run.activity[1].detail, "usb_interface × 2");
  EXPECT_EQ(run.activity[2].detail, "Class 0xFF Vendor Specific · driver: —");
  EXPECT_EQ(run.activity[3].detail, "Class 0xFF Vendor Specific · driver: usbhid");

  EXPECT_EQ(stateOf(run, DirectStage::deviceDetected), StageState::yes);
  EXPECT_EQ(run.stageResult(DirectStage::interfaceAccessible)->detail, "Opened: 0");
  // The qualifier stalls (a full-speed answer); requests addressed to the
  // driver's interface are refused by the system without reaching it.
  EXPECT_EQ(testing::findStep(run, "GET_DESCRIPTOR Device Qualifier")->outcome, ProbeStepOutcome::stall);
  for (const char* name : {"GET_STATUS Interface 1", "GET_INTERFACE 1", "GET_STATUS Endpoint 0x86"}) {
    EXPECT_EQ(testing::findStep(run, name)->outcome, ProbeStepOutcome::denied) << name;
  }
  EXPECT_EQ(run.stageResult(DirectStage::standardRequestsAvailable)->detail, "16 of 20 standard requests answered.");
  EXPECT_EQ(run.stageResult(DirectStage::inDataReceived)->detail, "1 of 4 reads returned data.");
  EXPECT_FALSE(run.cancelled);
  EXPECT_EQ(run.limitations.size(), 3u);

  // The record survives its JSON form.
  const json::Value v = run.toJSON();
  EXPECT_EQ(DirectProbeRun::fromJSON(json::In(v)), run);
}

TEST(DirectProbeOnBus, DeviceThatStalls) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  w.bus->onControl(id, SetupMatch{}, ControlReply{IOReturn::pipeStalled, {}, {}});
  w.bus->queueIn(id, 0x81, Bytes{}, {}, IOReturn::pipeStalled);
  w.bus->clearOperations();
  const auto out = testing::probe(w, w.context(id));
  const DirectProbeRun& run = out.run;
  expectReadOnly(w.bus->operations());
  expectConsistent(out);

  // No strings without string descriptor 0, no configuration without its
  // header; endpoint status from the cached configuration.
  EXPECT_EQ(testing::findStep(run, "GET_DESCRIPTOR Configuration"), nullptr);
  EXPECT_EQ(testing::findStep(run, "GET_DESCRIPTOR String 1 (iManufacturer)"), nullptr);
  EXPECT_NE(testing::findStep(run, "GET_STATUS Endpoint 0x86"), nullptr);
  // bcdUSB from the registry: the qualifier is asked.
  EXPECT_NE(testing::findStep(run, "GET_DESCRIPTOR Device Qualifier"), nullptr);
  for (const auto& s : run.steps) {
    if (s.kind != ProbeStepKind::control || refusedBySystem(s)) continue;
    EXPECT_EQ(s.outcome, ProbeStepOutcome::stall) << s.name;
    EXPECT_EQ(s.reason, "The device doesn't support this request.");
  }
  EXPECT_EQ(activityTitles(run, ActivityKind::requestCompleted).size(), 0u);

  // A stalled pipe is read once; the others go on.
  const ProbeStep* stalled = testing::findStep(run, "Bulk IN 0x81 read 1/2");
  ASSERT_NE(stalled, nullptr);
  EXPECT_EQ(stalled->outcome, ProbeStepOutcome::stall);
  EXPECT_EQ(stalled->reason, "The endpoint is halted. Pollwick doesn't clear stalls (that would send CLEAR_FEATURE).");
  EXPECT_EQ(testing::findStep(run, "Bulk IN 0x81 read 2/2"), nullptr);
  EXPECT_NE(testing::findStep(run, "Interrupt IN 0x83 read 2/2"), nullptr);

  EXPECT_EQ(run.stageResult(DirectStage::standardRequestsAvailable)->state, StageState::no);
  EXPECT_EQ(run.stageResult(DirectStage::standardRequestsAvailable)->detail,
            "None of 15 standard requests was answered.");
  EXPECT_EQ(run.stageResult(DirectStage::inDataReceived)->detail, "3 reads: 2 timed out, none returned data.");
  EXPECT_EQ(stateOf(run, DirectStage::interfaceAccessible), StageState::yes);
}

TEST(DirectProbeOnBus, DeviceThatTimesOut) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  w.bus->onControl(id, SetupMatch{}, ControlReply{IOReturn::timeout, {}, std::chrono::milliseconds(1000)});
  w.bus->clearOperations();
  DirectProbeOptions options;
  options.readAttempts = 3;
  options.readTimeoutMs = 200;
  const auto out = testing::probe(w, w.context(id), options);
  const DirectProbeRun& run = out.run;
  expectReadOnly(w.bus->operations());
  expectConsistent(out);

  for (const auto& s : run.steps) {
    if (s.kind == ProbeStepKind::control && !refusedBySystem(s)) {
      EXPECT_EQ(s.outcome, ProbeStepOutcome::timeout) << s.name;
      EXPECT_EQ(s.reason, "Timed out.");
      EXPECT_NEAR(*s.duration, 1.0, 1e-9);
    }
  }
  const auto reads = run.pipeReads();
  ASSERT_EQ(reads.size(), 6u);  // two IN pipes, three attempts each
  for (const auto& r : reads) {
    EXPECT_EQ(r.outcome, ProbeStepOutcome::timeout);
    EXPECT_EQ(r.reason, DirectProbe::readTimeoutText);
    EXPECT_NEAR(*r.duration, 0.2, 1e-9);
  }
  EXPECT_EQ(activityTitles(run, ActivityKind::timeout).size(), 6u);
  EXPECT_EQ(activityTitles(run, ActivityKind::readAttempt).size(), 6u);
  for (const auto& e : run.activity) {
    if (e.kind == ActivityKind::readAttempt) {
      EXPECT_TRUE(e.detail == "≤ 512 B · 200 ms" || e.detail == "≤ 64 B · 200 ms") << e.detail;
    }
  }
  EXPECT_EQ(run.stageResult(DirectStage::standardRequestsAvailable)->state, StageState::no);
  EXPECT_EQ(run.stageResult(DirectStage::inDataReceived)->detail, "6 reads: 6 timed out, none returned data.");
}

TEST(DirectProbeOnBus, DeviceUnpluggedMidRun) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  const DirectProbeContext context = w.context(id);
  PlatformDirectTransport transport = w.transport(context.device);
  w.bus->clearOperations();
  std::vector<ActivityEntry> seen;
  const DirectProbeRun run = DirectProbe::run(
      context, transport, DirectProbeOptions{}, 1,
      [&](const ActivityEntry& e) {
        seen.push_back(e);
        if (e.title == "GET_DESCRIPTOR Device") {
          w.bus->detach(id);
          w.world->runReady();
        }
      },
      [] { return false; });
  expectReadOnly(w.bus->operations());

  EXPECT_EQ(run.steps.at(1).outcome, ProbeStepOutcome::data);
  // Everything after fails with the transport's code and the run goes on.
  for (std::size_t i = 2; i < run.steps.size(); ++i) {
    EXPECT_EQ(run.steps[i].outcome, ProbeStepOutcome::error) << run.steps[i].name;
    EXPECT_EQ(run.steps[i].reason, "No device: it was disconnected.");
  }
  EXPECT_EQ(run.transfers.back().statusText, "The device is no longer connected.");
  ASSERT_EQ(run.interfaces.size(), 2u);
  for (const auto& i : run.interfaces) {
    EXPECT_FALSE(i.opened);
    EXPECT_EQ(i.ioReturn, IOReturn::noDevice);
  }
  EXPECT_EQ(run.stageResult(DirectStage::deviceDetected)->state, StageState::yes);
  EXPECT_EQ(run.stageResult(DirectStage::interfaceAccessible)->detail,
            "Interface 0: No device: it was disconnected. Interface 1: No device: it was disconnected.");
  EXPECT_EQ(run.stageResult(DirectStage::standardRequestsAvailable)->state, StageState::yes);
  EXPECT_EQ(run.stageResult(DirectStage::inDataReceived)->detail, "No interface could be read.");
  EXPECT_TRUE(w.bus->trafficTo(id).size() <= 3u);
}

TEST(DirectProbeOnBus, InterfacesHeldByADriverAreTriedAndRefusedNeverDetached) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice("cdc_acm", std::string("ftdi_sio")));
  w.bus->clearOperations();
  const auto out = testing::probe(w, w.context(id));
  const DirectProbeRun& run = out.run;
  expectReadOnly(w.bus->operations());
  expectConsistent(out);

  const auto log = w.bus->operations();
  std::vector<std::int32_t> claims;
  for (const auto& op : log) {
    if (op.kind == Kind::interfaceOpen) claims.push_back(op.result);
  }
  EXPECT_EQ(claims, (std::vector<std::int32_t>{IOReturn::exclusiveAccess, IOReturn::exclusiveAccess}));
  EXPECT_TRUE(run.pipeReads().empty());
  EXPECT_EQ(run.stageResult(DirectStage::interfaceAccessible)->state, StageState::no);
  EXPECT_EQ(run.stageResult(DirectStage::interfaceAccessible)->detail,
            "Interface 0: Owned by ftdi_sio. Linux doesn't let another client claim it. Interface 1: Owned by "
            "cdc_acm. Linux doesn't let another client claim it.");
  EXPECT_EQ(run.stageResult(DirectStage::inDataReceived)->detail, "No interface could be read.");
  EXPECT_EQ(activityTitles(run, ActivityKind::accessDenied), (std::vector<std::string>{"Interface 0", "Interface 1"}));
  EXPECT_EQ(run.activity[2].detail, "Class 0xFF Vendor Specific · driver: ftdi_sio");

  // An interface the program holds itself is not even tried.
  w.bus->clearOperations();
  DirectProbeContext held = w.context(id);
  held.interfacesHeldByPollwick = {0, 1};
  const auto heldOut = testing::probe(w, held);
  for (const auto& op : w.bus->operations()) EXPECT_NE(op.kind, Kind::interfaceOpen) << op.description();
  ASSERT_EQ(heldOut.run.interfaces.size(), 2u);
  EXPECT_EQ(heldOut.run.interfaces[0].reason,
            "Pollwick's Live Signal Monitor already holds this interface. Stop it there to probe it here.");
  EXPECT_EQ(heldOut.run.interfaces[0].ioReturn, std::nullopt);
  EXPECT_EQ(heldOut.run.stageResult(DirectStage::interfaceAccessible)->state, StageState::notTested);
}

TEST(DirectProbeOnBus, NothingReachesTheDeviceWithBothStagesOff) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  w.bus->clearOperations();
  const auto out = testing::probe(w, w.context(id), DirectProbeOptions::make(false, false, 500, 2, false));
  EXPECT_TRUE(w.bus->trafficTo().empty());
  for (const auto& op : w.bus->operations()) {
    EXPECT_TRUE(op.kind == Kind::deviceUserClient || op.kind == Kind::cachedConfiguration) << op.description();
  }
  const DirectProbeRun& run = out.run;
  EXPECT_TRUE(run.transfers.empty());
  ASSERT_EQ(run.steps.size(), 1u);
  EXPECT_EQ(run.steps[0].kind, ProbeStepKind::osCache);
  EXPECT_EQ(activityTitles(run, ActivityKind::skipped),
            (std::vector<std::string>{"Standard requests", "Interface access"}));
  EXPECT_EQ(run.limitations, DirectProbe::standardLimitations());
  EXPECT_EQ(run.stageResult(DirectStage::standardRequestsAvailable)->detail, "No standard request was sent.");
}

TEST(DirectProbeOnBus, DeviceGoneBeforeTheRun) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  const DirectProbeContext context = w.context(id);
  w.bus->detach(id);
  w.world->runReady();
  bool asked = false;
  const auto out = testing::probe(w, context, {}, [&] {
    asked = true;
    return true;
  });
  const DirectProbeRun& run = out.run;
  ASSERT_EQ(run.activity.size(), 1u);
  EXPECT_EQ(run.activity[0].kind, ActivityKind::disconnected);
  EXPECT_EQ(run.activity[0].detail, "The device isn't in sysfs. Reconnect it and start again.");
  EXPECT_TRUE(run.steps.empty() && run.transfers.empty() && run.descriptors.empty() && run.interfaces.empty());
  EXPECT_TRUE(run.limitations.empty());
  EXPECT_FALSE(run.cancelled);
  EXPECT_FALSE(asked);
  EXPECT_EQ(run.stageResult(DirectStage::deviceDetected)->state, StageState::no);
  EXPECT_TRUE(run.finishedAt.has_value());
}

TEST(DirectProbeOnBus, BiometricPayloadsOverTheLimitAreWithheld) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  const Bytes big(65, 0x5A);
  const Bytes limit(64, 0x33);
  const auto readsOf = [&](bool biometric, bool keepLarge) {
    w.bus->queueIn(id, 0x81, big);
    w.bus->queueIn(id, 0x81, limit);
    DirectProbeContext context = w.context(id);
    context.biometric = biometric;
    DirectProbeOptions options;
    options.keepLargeInboundPayloads = keepLarge;
    options.standardRequests = false;
    return testing::probe(w, context, options).run;
  };

  const DirectProbeRun withheld = readsOf(true, false);
  EXPECT_TRUE(withheld.device.looksBiometric);
  const ProbeStep* first = testing::findStep(withheld, "Bulk IN 0x81 read 1/2");
  EXPECT_EQ(first->bytes, std::nullopt);
  EXPECT_EQ(first->received, 65);
  EXPECT_EQ(first->withheldReason, "Biometric device: received bytes over 64 B aren't kept (Probe Options).");
  EXPECT_EQ(first->outcome, ProbeStepOutcome::data);
  const TransferEvent& t = withheld.transfers.at(*first->transferID - 1);
  EXPECT_TRUE(t.payload.isWithheld());
  EXPECT_EQ(t.actualLength, Observed<std::int64_t>(65));
  EXPECT_EQ(testing::findStep(withheld, "Bulk IN 0x81 read 2/2")->bytes, limit);
  EXPECT_EQ(withheld.stageResult(DirectStage::inDataReceived)->state, StageState::yes);

  EXPECT_EQ(testing::findStep(readsOf(false, false), "Bulk IN 0x81 read 1/2")->bytes, big);
  EXPECT_EQ(testing::findStep(readsOf(true, true), "Bulk IN 0x81 read 1/2")->bytes, big);
}

TEST(DirectProbeOnBus, CancellingWhileAnInterfaceIsOpenStillReleasesIt) {
  ProbeWorld w;
  SimulatedDevice device = vendorDevice();
  device.interfaceDrivers.clear();  // both interfaces free
  const RegistryEntryID id = w.bus->attach(device);
  bool stop = false;
  std::vector<ActivityEntry> seen;
  const DirectProbeContext context = w.context(id);
  PlatformDirectTransport transport = w.transport(context.device);
  const DirectProbeRun run = DirectProbe::run(
      context, transport, DirectProbeOptions{}, 1,
      [&](const ActivityEntry& e) {
        seen.push_back(e);
        if (e.kind == ActivityKind::readAttempt) stop = true;  // during the first read
      },
      [&] { return stop; });

  const auto reads = run.pipeReads();
  ASSERT_EQ(reads.size(), 1u);  // the read under way finished
  EXPECT_EQ(activityTitles(run, ActivityKind::interfaceClosed), std::vector<std::string>{"Interface 0"});
  ASSERT_EQ(run.interfaces.size(), 1u);  // interface 1 was never looked at
  EXPECT_TRUE(run.cancelled);
  EXPECT_EQ(run.activity.back().title, "Probe stopped");
  EXPECT_EQ(run.activity.back().detail, "Stopped before every step ran.");
  EXPECT_EQ(run.limitations.size(), 3u);
  const auto log = w.bus->operations();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& op) { return op.kind == Kind::interfaceClose; }), 1);
}

TEST(DirectProbeOnBus, CancelAfterTheLastStepSkipsNothing) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  std::size_t asked = 0;
  std::size_t expectedAsks = 0;
  // First count how often a full run asks.
  (void)testing::probe(w, w.context(id), {}, [&] {
    ++expectedAsks;
    return false;
  });
  // Then answer "stop" only to the last question, after every step ran.
  const auto out = testing::probe(w, w.context(id), {}, [&] { return ++asked == expectedAsks; });
  EXPECT_EQ(asked, expectedAsks);
  EXPECT_FALSE(out.run.cancelled);
  for (const auto& e : out.run.activity) EXPECT_NE(e.title, "Probe stopped");
}

TEST(DirectProbeOnBus, OptionsAreClampedBeforeTheRunUsesThem) {
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  DirectProbeOptions fromFile;
  fromFile.readTimeoutMs = 10;
  fromFile.readAttempts = 9;
  fromFile.standardRequests = false;
  const auto out = testing::probe(w, w.context(id), fromFile);
  EXPECT_EQ(out.run.options.readTimeoutMs, 50);
  EXPECT_EQ(out.run.options.readAttempts, 5);
  const auto reads = out.run.pipeReads();
  ASSERT_EQ(reads.size(), 10u);
  EXPECT_EQ(reads.back().name, "Interrupt IN 0x83 read 5/5");
  EXPECT_NEAR(*reads.back().duration, 0.05, 1e-9);

  fromFile.readTimeoutMs = -5;
  fromFile.readAttempts = std::numeric_limits<std::int64_t>::min();
  const auto low = testing::probe(w, w.context(id), fromFile);
  EXPECT_EQ(low.run.options.readTimeoutMs, 50);
  EXPECT_EQ(low.run.pipeReads().size(), 2u);
}

TEST(DirectProbeOnBus, TextsAndNumbersIgnoreTheLocale) {
  testing::CommaLocale comma;
  if (!comma.active()) POLLWICK_SKIP_FOR_WANT("de_DE.UTF-8 is not installed");
  ProbeWorld w;
  const RegistryEntryID id = w.bus->attach(vendorDevice());
  w.bus->queueIn(id, 0x81, Bytes(1500, 1), std::chrono::microseconds(1500));
  const DirectProbeRun run = testing::probe(w, w.context(id)).run;
  const ProbeStep* read = testing::findStep(run, "Bulk IN 0x81 read 1/2");
  EXPECT_EQ(read->received, 512);
  EXPECT_EQ(run.activity.at(0).detail, "Probe target (1209:0002), High Speed");
  const std::string text = json::write(read->toJSON(), {.pretty = false});
  EXPECT_NE(text.find("\"duration\":0.0015"), std::string::npos) << text;
  EXPECT_NE(text.find("\"requested\":512"), std::string::npos) << text;
}

TEST(DirectProbeOnBus, RecordedDevices) {
  POLLWICK_REQUIRE_FIXTURES();
  const std::filesystem::path folder = testing::fixturesDir() / "devices";
  std::size_t probed = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    if (file.path().extension() != ".umockdev") continue;
    SCOPED_TRACE(file.path().filename().string());
    ProbeWorld w;
    const auto ids = w.bus->attachRecording(SimulatedRecordings::read(file.path()));
    ASSERT_FALSE(ids.empty());
    for (const RegistryEntryID id : ids) {
      w.bus->clearOperations();
      const DirectProbeContext context = w.context(id);
      SCOPED_TRACE(context.device.captureLabel());
      const auto out = testing::probe(w, context);
      expectReadOnly(w.bus->operations());
      expectConsistent(out);
      const DirectProbeRun& run = out.run;
      EXPECT_EQ(stateOf(run, DirectStage::deviceDetected), StageState::yes);
      EXPECT_EQ(stateOf(run, DirectStage::standardRequestsAvailable), StageState::yes);
      ASSERT_NE(testing::findStep(run, "GET_DESCRIPTOR Device"), nullptr);
      EXPECT_EQ(testing::findStep(run, "GET_DESCRIPTOR Device")->outcome, ProbeStepOutcome::data);
      EXPECT_EQ(run.steps.front().outcome, ProbeStepOutcome::data);  // the kernel's cached copy
      if (const auto refusal = context.device.claimRefusalReason()) {
        // Hubs and keyboards: no interface is claimed.
        EXPECT_TRUE(run.interfaces.empty());
        EXPECT_EQ(activityTitles(run, ActivityKind::skipped), std::vector<std::string>{"Interface access"});
      } else {
        EXPECT_EQ(run.interfaces.size(), context.device.interfaces.size());
      }
      ++probed;
    }
  }
  EXPECT_GE(probed, 6u);
}

}  // namespace
}  // namespace pollwick
