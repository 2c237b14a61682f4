#include <gtest/gtest.h>

#include "pollwick/probe/direct_probe.hpp"
#include "probe_test_support.hpp"

namespace pollwick {
namespace {

using testing::ScriptedTransport;

TEST(ProbeOutcome, CodesAndCounts) {
  struct Case {
    std::uint32_t code;
    std::int64_t received;
    ProbeStepOutcome want;
  };
  const Case cases[] = {
      {0, 1, ProbeStepOutcome::data},
      {0, 0, ProbeStepOutcome::zeroLength},
      {0xE00002E8, 3, ProbeStepOutcome::data},
      // An overrun that delivered nothing brought no data.
      {0xE00002E8, 0, ProbeStepOutcome::error},
      {0xE00002D6, 0, ProbeStepOutcome::timeout},
      {0xE0004051, 0, ProbeStepOutcome::timeout},
      {0xE000404F, 0, ProbeStepOutcome::stall},
      {0xE0004061, 0, ProbeStepOutcome::stall},
      {0xE00002C1, 0, ProbeStepOutcome::denied},
      {0xE00002C5, 0, ProbeStepOutcome::denied},
      {0xE00002E2, 0, ProbeStepOutcome::denied},
      {0xE00002C7, 0, ProbeStepOutcome::notSupported},
      {0xE00002C0, 0, ProbeStepOutcome::error},
      {0xE00002BC, 5, ProbeStepOutcome::error},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probeOutcome(IOReturn::fromPattern(c.code), c.received), c.want) << std::hex << c.code;
  }
}

TEST(ProbeFailureReason, Texts) {
  const std::vector<std::string> none;
  EXPECT_EQ(probeFailureReason(IOReturn::noDevice, none, "x"), "No device: it was disconnected.");
  EXPECT_EQ(probeFailureReason(IOReturn::notPrivileged, none, ""), "Not privileged.");
  EXPECT_EQ(probeFailureReason(IOReturn::exclusiveAccess, none, ""),
            "Another client already has exclusive access (a driver or another app).");
  EXPECT_EQ(probeFailureReason(IOReturn::exclusiveAccess, {"usbhid", "usbfs"}, ""),
            "Owned by usbhid, usbfs. Linux doesn't let another client claim it.");
  EXPECT_EQ(probeFailureReason(IOReturn::unsupported, none, ""), "Not supported by Linux for this pipe.");
  EXPECT_EQ(probeFailureReason(IOReturn::timeout, none, "x"), "Timed out.");
  EXPECT_EQ(probeFailureReason(IOReturn::transactionTimeout, none, "x"), "Timed out.");
  EXPECT_EQ(probeFailureReason(IOReturn::pipeStalled, none, ""), "The device answered with STALL.");
  EXPECT_EQ(probeFailureReason(IOReturn::fromPattern(0xE0004061), none, "Halted."), "Halted.");
  EXPECT_EQ(probeFailureReason(IOReturn::notResponding, none, "x"), "The device isn't responding.");
}

TEST(ProbeDecoders, StringsAndLanguages) {
  using DirectProbe::languageListText;
  using DirectProbe::stringDescriptorLines;
  using DirectProbe::stringDescriptorText;
  EXPECT_EQ(stringDescriptorText(Bytes{4, 3, 0x41, 0}), "A");
  EXPECT_EQ(stringDescriptorText(Bytes{2, 3}), "");
  EXPECT_EQ(stringDescriptorLines(Bytes{2, 3}), std::vector<std::string>{"\"\""});
  EXPECT_EQ(stringDescriptorText(Bytes{4, 2, 0x41, 0}), std::nullopt);
  EXPECT_EQ(stringDescriptorLines(Bytes{4, 2, 0x41, 0}), std::vector<std::string>{"(not a string descriptor)"});
  EXPECT_EQ(stringDescriptorText(Bytes{5, 3, 0x41, 0, 0x42}), "A");
  EXPECT_EQ(stringDescriptorText(Bytes{}), std::nullopt);
  // bLength beyond the bytes: only the bytes there are read.
  EXPECT_EQ(stringDescriptorText(Bytes{40, 3, 0x41, 0, 0x42, 0}), "AB");
  // A lone surrogate becomes U+FFFD.
  EXPECT_EQ(stringDescriptorText(Bytes{4, 3, 0x00, 0xD8}), "\xEF\xBF\xBD");

  EXPECT_EQ(languageListText(Bytes{4, 3, 0x09, 0x04}), "Languages: 0x0409");
  EXPECT_EQ(languageListText(Bytes{2, 3}), "No language IDs");
  EXPECT_EQ(languageListText(Bytes{4, 3, 0x09, 0x04, 0x07, 0x04}), "Languages: 0x0409");
  EXPECT_EQ(languageListText(Bytes{6, 3, 0x09, 0x04, 0x07, 0x04}), "Languages: 0x0409, 0x0407");
  EXPECT_EQ(languageListText(Bytes{2, 3, 0x09, 0x04}), "Languages: ");
}

TEST(ProbeDecoders, StatusAndSettingLines) {
  using namespace DirectProbe;
  EXPECT_TRUE(deviceStatusText(Bytes{2}).empty());
  EXPECT_EQ(deviceStatusText(Bytes{2, 0}), std::vector<std::string>{"0x0002: bus-powered, remote wakeup on"});
  EXPECT_EQ(deviceStatusText(Bytes{1, 0x80}), std::vector<std::string>{"0x8001: self-powered, remote wakeup off"});
  EXPECT_TRUE(deviceQualifierLines(Bytes(9, 0)).empty());
  EXPECT_EQ(deviceQualifierLines(Bytes{10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0}),
            std::vector<std::string>{"Other-speed bcdUSB 2.00, bMaxPacketSize0 64, configurations 1"});
  EXPECT_TRUE(configurationValueLines(Bytes{}).empty());
  EXPECT_EQ(configurationValueLines(Bytes{0}), std::vector<std::string>{"bConfigurationValue 0 (not configured)"});
  EXPECT_EQ(configurationValueLines(Bytes{1}), std::vector<std::string>{"bConfigurationValue 1"});
  EXPECT_EQ(interfaceStatusLines(Bytes{0, 1}), std::vector<std::string>{"Status 0x0100 (reserved bits)"});
  EXPECT_EQ(alternateSettingLines(Bytes{2}), std::vector<std::string>{"Alternate setting 2"});
  EXPECT_EQ(endpointStatusLines(Bytes{1, 0}), std::vector<std::string>{"Halted (stalled)"});
  EXPECT_EQ(endpointStatusLines(Bytes{0, 0}), std::vector<std::string>{"Not halted"});
  EXPECT_TRUE(endpointStatusLines(Bytes{}).empty());
}

// Configuration 1 with interface 0 (two alternate settings) and interface 1.
Bytes configurationBytes() {
  return {9, 2, 50, 0, 2, 1, 4, 0x80, 50,
          9, 4, 0, 0, 1, 0xFF, 0, 0, 5,  //
          7, 5, 0x81, 2, 0x00, 0x02, 0,  //
          9, 4, 0, 1, 1, 0xFF, 0, 0, 0,  //
          7, 5, 0x81, 2, 0x00, 0x02, 0,  //
          9, 4, 1, 0, 0, 0x03, 1, 1, 6};
}

TEST(ProbeDecoders, ConfigurationSummaryAndStringIndexes) {
  const auto lines = DirectProbe::configurationSummary(configurationBytes());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Total 50 bytes, 2 interfaces, value 1",
                       "Interface 0 alt 0: class 0xFF/0x00/0x00, 1 endpoint",
                       "Interface 0 alt 1: class 0xFF/0x00/0x00, 1 endpoint",
                       "Interface 1 alt 0: class 0x03/0x01/0x01, 0 endpoints",
                       "Endpoint 0x81 IN Bulk, max packet 512",
                   }));
  EXPECT_EQ(DirectProbe::stringDescriptorIndexes(configurationBytes()),
            (std::vector<std::pair<std::uint8_t, std::string>>{
                {4, "iConfiguration"}, {5, "iInterface 0"}, {0, "iInterface 0"}, {6, "iInterface 1"}}));

  // A zero length byte stops the walk; the endpoints found in the same bytes
  // still follow.
  Bytes broken = configurationBytes();
  broken[25] = 0;
  const auto cut = DirectProbe::configurationSummary(broken);
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[1], "Interface 0 alt 0: class 0xFF/0x00/0x00, 1 endpoint");
  EXPECT_EQ(cut[2], "Endpoint 0x81 IN Bulk, max packet 512");

  // Short input never fails and never reads past the end.
  const Bytes whole = configurationBytes();
  for (std::size_t n = 0; n < 12; ++n) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    (void)DirectProbe::configurationSummary(part);
    (void)DirectProbe::stringDescriptorIndexes(part);
  }
  EXPECT_TRUE(DirectProbe::configurationSummary(Bytes{}).empty());
}

struct StepHarness {
  ScriptedTransport transport;
  std::uint64_t counter = 1;
  DirectProbeRun record{UUID::random(), Date{}, DirectProbeOptions{},
                        ProbeDeviceIdentity::from(testing::scriptedDevice(), false)};
  std::vector<ActivityEntry> seen;
  DirectProbe::ActivityCallback callback = [this](const ActivityEntry& e) { seen.push_back(e); };
  bool stop = false;
  DirectProbe::CancellationCheck cancelled = [this] { return stop; };
  DirectProbe::RequestStepState state{transport, counter, record, callback, cancelled};
};

TEST(RequestStep, ZeroLengthAnswerKeepsEmptyBytesAndDecodesNothing) {
  StepHarness h;
  h.transport.answer(0, 0, {});
  const auto bytes = DirectProbe::standardRequestStep("GET_STATUS Device", SetupPacket{0x80, 0, 0, 0, 2},
                                                      &DirectProbe::deviceStatusText, h.state);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
  const ProbeStep& s = h.record.steps.at(0);
  EXPECT_EQ(s.outcome, ProbeStepOutcome::zeroLength);
  EXPECT_EQ(s.bytes, std::nullopt);
  EXPECT_TRUE(s.decoded.empty());
  EXPECT_EQ(s.endpoint, 0);
  EXPECT_EQ(s.transferID, 1u);
  EXPECT_EQ(h.record.activity.at(0).detail, "0 / 2 B");
  EXPECT_EQ(h.record.activity.at(0).kind, ActivityKind::requestCompleted);
  EXPECT_EQ(h.seen, h.record.activity);
  const TransferEvent& t = h.record.transfers.at(0);
  EXPECT_EQ(t.origin, "Direct Analysis: GET_STATUS Device");
  EXPECT_EQ(t.statusCode, 0);
  EXPECT_EQ(t.statusText, std::nullopt);
  EXPECT_EQ(t.endpointAddress, Observed<std::uint8_t>(0x80));
  EXPECT_EQ(t.interfaceNumber, Observed<std::int64_t>::notSupported());
  EXPECT_EQ(t.duration, Observed<double>(0.25));
  EXPECT_TRUE(t.isFromDirectAnalysis());
  EXPECT_EQ(h.counter, 2u);
}

TEST(RequestStep, StallIsANoteAndFailuresDecodeNothing) {
  StepHarness h;
  const auto bytes = DirectProbe::standardRequestStep("GET_DESCRIPTOR BOS (header)",
                                                      SetupPacket{0x80, 6, 0x0F00, 0, 5}, {}, h.state);
  EXPECT_EQ(bytes, std::nullopt);
  const ProbeStep& s = h.record.steps.at(0);
  EXPECT_EQ(s.outcome, ProbeStepOutcome::stall);
  EXPECT_EQ(s.reason, "The device doesn't support this request.");
  EXPECT_EQ(h.record.activity.at(0).kind, ActivityKind::note);
  EXPECT_EQ(h.record.activity.at(0).detail, "The device doesn't support this request.");
  EXPECT_EQ(h.record.transfers.at(0).status, Observed<CompletionStatus>(CompletionStatus::stall));
  EXPECT_EQ(h.record.transfers.at(0).statusText, "The device stalled the request (it doesn't support it).");
  EXPECT_EQ(h.record.transfers.at(0).duration, Observed<double>::unavailable());

  h.transport.answer(0, 0, {1, 0}, IOReturn::noDevice);
  bool decoderCalled = false;
  EXPECT_EQ(DirectProbe::standardRequestStep("GET_STATUS Device", SetupPacket{0x80, 0, 0, 0, 2},
                                             [&](ByteSpan) {
                                               decoderCalled = true;
                                               return std::vector<std::string>{};
                                             },
                                             h.state),
            std::nullopt);
  EXPECT_FALSE(decoderCalled);
  EXPECT_EQ(h.record.steps.at(1).outcome, ProbeStepOutcome::error);
  EXPECT_EQ(h.record.steps.at(1).reason, "No device: it was disconnected.");
  EXPECT_EQ(h.record.activity.at(1).kind, ActivityKind::requestFailed);
  EXPECT_EQ(h.record.transfers.at(1).statusText, "The device is no longer connected.");
}

TEST(RequestStep, CancelledStepRecordsNothingAndUsesNoID) {
  StepHarness h;
  h.stop = true;
  EXPECT_EQ(DirectProbe::standardRequestStep("GET_CONFIGURATION", SetupPacket{0x80, 8, 0, 0, 1}, {}, h.state),
            std::nullopt);
  EXPECT_TRUE(h.transport.requests.empty());
  EXPECT_TRUE(h.record.steps.empty() && h.record.transfers.empty() && h.record.activity.empty());
  EXPECT_EQ(h.counter, 1u);
}

TEST(RequestStep, InterfaceRecipientNamesTheInterface) {
  StepHarness h;
  h.transport.answer(0, 0, {0, 0});
  (void)DirectProbe::standardRequestStep("GET_STATUS Interface 1", SetupPacket{0x81, 0, 0, 1, 2}, {}, h.state);
  (void)DirectProbe::standardRequestStep("GET_STATUS Endpoint 0x81", SetupPacket{0x82, 0, 0, 0x81, 2}, {}, h.state);
  EXPECT_EQ(h.record.transfers.at(0).interfaceNumber, Observed<std::int64_t>(1));
  EXPECT_EQ(h.record.transfers.at(1).interfaceNumber, Observed<std::int64_t>::notSupported());
  EXPECT_EQ(h.record.transfers.at(1).id, 2u);
}

ProbeStep stepOf(ProbeStepKind kind, ProbeStepOutcome outcome) {
  ProbeStep s;
  s.kind = kind;
  s.outcome = outcome;
  return s;
}

TEST(StageResults, VerdictsFollowTheRecord) {
  DirectProbeRun run(UUID::random(), Date{}, DirectProbeOptions{},
                     ProbeDeviceIdentity::from(testing::scriptedDevice(), false));
  auto detail = [&](DirectStage stage, bool present = true) {
    const auto results = DirectProbe::stageResults(run, present);
    EXPECT_EQ(results.size(), 7u);
    for (const auto& r : results) {
      if (r.stage == stage) return std::make_pair(r.state, r.detail);
    }
    return std::make_pair(StageState::notTested, std::string("missing"));
  };

  EXPECT_EQ(detail(DirectStage::deviceDetected), std::make_pair(StageState::yes, std::string("1209:0001 is in sysfs.")));
  EXPECT_EQ(detail(DirectStage::deviceDetected, false),
            std::make_pair(StageState::no, std::string("Not found in sysfs.")));
  EXPECT_EQ(detail(DirectStage::interfaceAccessible),
            std::make_pair(StageState::notTested, std::string("No interface was opened in this run.")));
  EXPECT_EQ(detail(DirectStage::standardRequestsAvailable),
            std::make_pair(StageState::notTested, std::string("No standard request was sent.")));
  EXPECT_EQ(detail(DirectStage::inDataReceived),
            std::make_pair(StageState::notTested, std::string("No interface could be read.")));
  EXPECT_EQ(detail(DirectStage::vendorProtocolUnknown).first, StageState::yes);
  EXPECT_EQ(detail(DirectStage::ledCommandCandidate),
            std::make_pair(StageState::no, std::string("No LED command candidate.")));
  EXPECT_EQ(detail(DirectStage::ledCommandVerified),
            std::make_pair(StageState::no, std::string("No verified LED command.")));

  // Refused opens; an interface passed over without an attempt isn't named.
  InterfaceAccess refused;
  refused.number = 0;
  refused.ioReturn = IOReturn::exclusiveAccess;
  refused.reason = "Owned by usbhid.";
  InterfaceAccess held;
  held.number = 1;
  held.reason = "held";
  InterfaceAccess refused2 = refused;
  refused2.number = 2;
  refused2.reason = "Not privileged.";
  run.interfaces = {refused, held, refused2};
  EXPECT_EQ(detail(DirectStage::interfaceAccessible),
            std::make_pair(StageState::no, std::string("Interface 0: Owned by usbhid. Interface 2: Not privileged.")));
  EXPECT_EQ(detail(DirectStage::inDataReceived).second, "No interface could be read.");

  InterfaceAccess opened;
  opened.number = 3;
  opened.opened = true;
  opened.ioReturn = 0;
  run.interfaces.push_back(opened);
  InterfaceAccess opened2 = opened;
  opened2.number = 5;
  run.interfaces.push_back(opened2);
  EXPECT_EQ(detail(DirectStage::interfaceAccessible), std::make_pair(StageState::yes, std::string("Opened: 3, 5")));
  EXPECT_EQ(detail(DirectStage::inDataReceived).second, "No IN pipe was read.");

  // Cache steps count for nothing; zero-length counts as answered.
  run.steps = {stepOf(ProbeStepKind::osCache, ProbeStepOutcome::data),
               stepOf(ProbeStepKind::control, ProbeStepOutcome::stall),
               stepOf(ProbeStepKind::control, ProbeStepOutcome::timeout)};
  EXPECT_EQ(detail(DirectStage::standardRequestsAvailable),
            std::make_pair(StageState::no, std::string("None of 2 standard requests was answered.")));
  run.steps.push_back(stepOf(ProbeStepKind::control, ProbeStepOutcome::zeroLength));
  EXPECT_EQ(detail(DirectStage::standardRequestsAvailable),
            std::make_pair(StageState::yes, std::string("1 of 3 standard requests answered.")));

  run.steps.push_back(stepOf(ProbeStepKind::bulkIn, ProbeStepOutcome::timeout));
  run.steps.push_back(stepOf(ProbeStepKind::interruptIn, ProbeStepOutcome::timeout));
  EXPECT_EQ(detail(DirectStage::inDataReceived),
            std::make_pair(StageState::no, std::string("2 reads: 2 timed out, none returned data.")));
  run.steps.push_back(stepOf(ProbeStepKind::bulkIn, ProbeStepOutcome::zeroLength));
  EXPECT_EQ(detail(DirectStage::inDataReceived),
            std::make_pair(StageState::no, std::string("3 reads: 2 timed out, 1 zero-length, none returned data.")));
  run.steps.push_back(stepOf(ProbeStepKind::interruptIn, ProbeStepOutcome::data));
  EXPECT_EQ(detail(DirectStage::inDataReceived),
            std::make_pair(StageState::yes, std::string("1 of 4 reads returned data.")));
}

}  // namespace
}  // namespace pollwick
