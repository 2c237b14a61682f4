#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis_builders.hpp"
#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/profiles/command_gate.hpp"

namespace pollwick {
namespace {

using testing::IN;
using testing::OUT;

CorrelationResult correlation(TransferDirection direction, std::optional<TransferType> type, std::uint16_t endpoint,
                              Bytes representative, std::optional<Bytes> setup = std::nullopt,
                              std::optional<std::uint8_t> reportID = std::nullopt) {
  CorrelationResult r;
  r.label = "LED ON";
  r.markersWithLabel = 4;
  for (std::uint8_t i = 1; i <= 3; ++i) r.markersHit.push_back(testing::markerAt(0, "", i).id);
  PayloadCluster& c = r.cluster;
  c.signature.deviceKey = "K";
  c.signature.direction = direction;
  c.signature.transferType = type;
  c.signature.endpoint = endpoint;
  c.signature.length = static_cast<std::int64_t>(representative.size());
  c.signature.setup = std::move(setup);
  c.signature.reportID = reportID;
  c.payloadKnown = true;
  c.distinctPayloads = 1;
  c.representative = std::move(representative);
  for (std::uint64_t id = 1; id <= 25; ++id) c.actionEvents.push_back(id);
  return r;
}

std::optional<CommandDefinition> draft(const CorrelationResult& r) {
  return r.draftCommand("LED on", CommandCategory::led, 0x1234, 0xABCD, std::nullopt, "Pollwick capture analysis",
                        Date::fromUnixSeconds(1700000000));
}

TEST(CandidateCommandTest, NoCommandFromInOrUnknownPayloads) {
  EXPECT_FALSE(draft(correlation(IN, TransferType::interrupt, 0x81, {1})));
  auto hidden = correlation(OUT, TransferType::interrupt, 2, {});
  hidden.cluster.payloadKnown = false;
  EXPECT_FALSE(draft(hidden));
  EXPECT_FALSE(hidden.draftSource());
}

TEST(CandidateCommandTest, TransportFollowsTheSignature) {
  struct Case {
    std::string name;
    CorrelationResult result;
    CommandTransport transport;
    Bytes payload;
    std::optional<std::uint8_t> endpoint;
  };
  const Bytes eight{1, 2, 3, 4, 5, 6, 7, 8};
  const Case cases[] = {
      {"control", correlation(OUT, TransferType::control, 0, eight, Bytes{0x21, 0x09, 0x00, 0x02, 0x00, 0x00}),
       CommandTransport::control(SetupPacket{0x21, 0x09, 0x0200, 0, 8}), eight, std::nullopt},
      {"output report", correlation(OUT, TransferType::interrupt, 2, {2, 0xFF, 0}, std::nullopt, 2),
       CommandTransport::hidOutputReport(2), {0xFF, 0}, 2},
      {"output report, other first byte", correlation(OUT, TransferType::interrupt, 2, {3, 0xFF, 0}, std::nullopt, 2),
       CommandTransport::hidOutputReport(2), {3, 0xFF, 0}, 2},
      {"empty output report", correlation(OUT, TransferType::interrupt, 2, {}, std::nullopt, 2),
       CommandTransport::hidOutputReport(2), {}, 2},
      {"interrupt", correlation(OUT, TransferType::interrupt, 2, {9}), CommandTransport::interruptOut(), {9}, 2},
      {"bulk", correlation(OUT, TransferType::bulk, 2, {9}), CommandTransport::bulkOut(), {9}, 2},
      {"untyped", correlation(OUT, std::nullopt, 2, {9}), CommandTransport::interruptOut(), {9}, 2},
      {"feature report", correlation(OUT, TransferType::control, 0, {5, 1}, std::nullopt, 5),
       CommandTransport::hidFeatureReport(5), {5, 1}, 0},
      {"control without setup", correlation(OUT, TransferType::control, 0, {1}), CommandTransport::interruptOut(),
       {1}, 0},
      {"short setup", correlation(OUT, TransferType::control, 0, {1}, Bytes{0x40, 1}), CommandTransport::interruptOut(),
       {1}, std::nullopt},
      {"unseen endpoint", correlation(OUT, TransferType::interrupt, 0x17F, {1}), CommandTransport::interruptOut(), {1},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto command = draft(c.result);
    ASSERT_TRUE(command) << c.name;
    EXPECT_EQ(command->transport, c.transport) << c.name;
    EXPECT_EQ(command->payload, c.payload) << c.name;
    EXPECT_EQ(command->endpointAddress, c.endpoint) << c.name;
  }
}

TEST(CandidateCommandTest, TheDraftedCommand) {
  const auto command = draft(correlation(OUT, TransferType::interrupt, 2, {1, 0xFF}));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->name, "LED on");
  EXPECT_EQ(command->description, "Extracted from captures: 3 of 4 \"LED ON\" markers.");
  EXPECT_EQ(command->category, CommandCategory::led);
  EXPECT_EQ(command->vendorID, 0x1234);
  EXPECT_EQ(command->productID, 0xABCD);
  EXPECT_TRUE(command->deviceRevisions.empty());
  EXPECT_FALSE(command->interfaceNumber);
  EXPECT_FALSE(command->expectedResponse);
  EXPECT_EQ(command->timeoutMs, 1000);
  EXPECT_EQ(command->safety, SafetyClass::indicator);
  EXPECT_EQ(command->verification, VerificationStatus::candidate);
  EXPECT_EQ(command->sourceReference, "Pollwick capture analysis");
  EXPECT_FALSE(command->lastVerified);
  EXPECT_TRUE(command->records.empty());
  EXPECT_EQ(command->history,
            (std::vector<std::string>{"2023-11-14T22:13:20Z Observed \u2192 Candidate: Correlated with \"LED ON\""}));

  const auto withInterface = correlation(OUT, TransferType::interrupt, 2, {1})
                                 .draftCommand("x", CommandCategory::other, 1, 2, 3, "ref");
  ASSERT_TRUE(withInterface);
  EXPECT_EQ(withInterface->interfaceNumber, 3);
  EXPECT_NE(withInterface->id, command->id);
}

TEST(CandidateCommandTest, RefusalsOfTheDraft) {
  using Case = CommandDraftRefusal::Case;
  struct Row {
    std::string name;
    CommandDraftSource source;
    std::optional<CommandDraftRefusal> refusal;
    std::string message;
  };
  using Control = CommandDraftSource::ControlStage;
  const Row rows[] = {
      {"plain", {8, false, std::nullopt}, std::nullopt, ""},
      {"largest payload", {4096, false, Control{0x40, 1, 4096}}, std::nullopt, ""},
      {"truncated", {8, true, std::nullopt}, CommandDraftRefusal{Case::truncatedPayload, 0, {}},
       "The capture kept only the first bytes of this transfer's payload, so it can't become a command."},
      {"too long", {4097, false, std::nullopt}, CommandDraftRefusal{Case::payloadTooLong, 4097, {}},
       "The payload is 4097 bytes; commands are limited to 4096 bytes."},
      {"negative length", {0, false, Control{0x40, 1, -1}}, CommandDraftRefusal{Case::lengthOutOfRange, -1, {}},
       "A control transfer of -1 bytes can't become a command; wLength holds 0 to 65535."},
      {"long control", {8, false, Control{0x40, 1, 65536}}, CommandDraftRefusal{Case::lengthOutOfRange, 65536, {}},
       "A control transfer of 65536 bytes can't become a command; wLength holds 0 to 65535."},
      {"SET_CONFIGURATION", {0, false, Control{0x00, 9, 0}},
       CommandDraftRefusal{Case::forbiddenStandardRequest, 0, "SET_CONFIGURATION"},
       "SET_CONFIGURATION changes the device's USB state and is never registered as a command."},
      {"GET_DESCRIPTOR", {0, false, Control{0x80, 6, 18}}, std::nullopt, ""},
      {"class request 9", {8, false, Control{0x21, 9, 8}}, std::nullopt, ""},
      {"vendor request 5", {0, false, Control{0x40, 5, 0}}, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(commandDraftRefusal(row.source), row.refusal) << row.name;
    if (row.refusal) {
      EXPECT_EQ(row.refusal->message(), row.message) << row.name;
    }
  }
  const std::pair<std::uint8_t, std::string> forbidden[] = {{1, "CLEAR_FEATURE"}, {3, "SET_FEATURE"},
                                                            {5, "SET_ADDRESS"},   {7, "SET_DESCRIPTOR"},
                                                            {9, "SET_CONFIGURATION"}, {11, "SET_INTERFACE"}};
  for (const auto& [request, name] : forbidden) {
    // Every recipient of a standard request.
    for (const std::uint8_t type : {0x00, 0x01, 0x02}) {
      const auto refusal = commandDraftRefusal({0, false, Control{type, request, 0}});
      ASSERT_TRUE(refusal) << name;
      EXPECT_EQ(refusal->requestName, name);
    }
  }
}

// Drafting refuses exactly the standard requests the command gate never
// sends, for every request type, direction and recipient.
TEST(CandidateCommandTest, StandardRequestRefusalsAreTheCommandGates) {
  DeviceProfile profile;
  profile.vendorID = 0x1234;
  profile.productID = 0xABCD;
  TargetDeviceFacts facts;
  std::vector<std::uint8_t> refusedStandard;
  std::vector<int> types;  // each direction, request type and recipient
  for (const int direction : {0x00, 0x80}) {
    for (const int kind : {0x00, 0x20, 0x40, 0x60}) {
      for (const int recipient : {0, 1, 2, 3, 0x1F}) types.push_back(direction | kind | recipient);
    }
  }
  for (const int type : types) {
    for (int request = 0; request < 0x100; ++request) {
      const SetupPacket setup{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(request), 0, 0, 0};
      CommandDefinition command;
      command.transport = CommandTransport::control(setup);
      const auto checks = CommandGate::evaluate(command, profile, facts).checks;
      const bool gateRefuses = std::any_of(checks.begin(), checks.end(), [](const CommandGate::Check& c) {
        return c.id == "standardRequest" && !c.passed;
      });
      const auto refusal =
          commandDraftRefusal({0, false, CommandDraftSource::ControlStage{setup.bmRequestType, setup.bRequest, 0}});
      ASSERT_EQ(refusal.has_value(), gateRefuses) << type << " " << request;
      if (gateRefuses && type == 0) refusedStandard.push_back(setup.bRequest);
    }
  }
  EXPECT_EQ(refusedStandard, (std::vector<std::uint8_t>{1, 3, 5, 7, 9, 11, 0x30, 0x31}));
}

TEST(CandidateCommandTest, RefusedClustersGiveNoCommand) {
  auto truncated = correlation(OUT, TransferType::interrupt, 2, {1, 2});
  truncated.cluster.payloadTruncated = true;
  EXPECT_FALSE(draft(truncated));
  EXPECT_EQ(commandDraftRefusal(*truncated.draftSource())->kind, CommandDraftRefusal::Case::truncatedPayload);

  const auto setAddress = correlation(OUT, TransferType::control, 0, {}, Bytes{0x00, 0x05, 0x07, 0, 0, 0});
  EXPECT_FALSE(draft(setAddress));

  auto huge = correlation(OUT, TransferType::control, 0, {}, Bytes{0x40, 0x01, 0, 0, 0, 0});
  huge.cluster.signature.length = 70000;
  EXPECT_FALSE(draft(huge));
  EXPECT_EQ(huge.draftSource()->control->length, 70000);

  // The payload limit counts what the command carries: an output report
  // without its report ID byte.
  Bytes report(4097, 0);
  report[0] = 7;
  EXPECT_TRUE(draft(correlation(OUT, TransferType::interrupt, 2, report, std::nullopt, 7)));
  EXPECT_FALSE(draft(correlation(OUT, TransferType::interrupt, 2, report)));
}

TEST(CandidateCommandTest, TextsOfTheAddCandidateSheet) {
  const auto r = correlation(OUT, TransferType::interrupt, 2, {1});
  EXPECT_EQ(r.candidateSourceReference(), "Pollwick capture analysis, marker \"LED ON\"");
  EXPECT_EQ(r.observationNote(), "3 of 4 markers, 0 in baseline");
  EXPECT_EQ(CorrelationResult::addedCandidateNote("LED on"), "Added candidate LED on from Signal Analyzer");
}

TEST(CandidateCommandTest, ObservationRecord) {
  const auto r = correlation(OUT, TransferType::interrupt, 2, {1});
  const Date when = Date::fromUnixSeconds(1700000000);
  const VerificationRecord record = r.observationRecord("3 of 4 markers, 0 in baseline", when);
  EXPECT_EQ(record.date, when);
  EXPECT_EQ(record.method, VerificationRecord::Method::repeatedObservation);
  EXPECT_EQ(record.outcome, VerificationRecord::Outcome::confirmed);
  EXPECT_EQ(record.observedEffect, "LED ON");
  EXPECT_EQ(record.responseHex, "");
  EXPECT_FALSE(record.deviceRevision);
  EXPECT_EQ(record.note, "3 of 4 markers, 0 in baseline");
  ASSERT_EQ(record.evidence.size(), 23u);
  EXPECT_EQ(record.evidence[0], "marker:00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(record.evidence[3], "event:1");
  EXPECT_EQ(record.evidence[22], "event:20");

  auto unmarked = r;
  unmarked.markersHit.clear();
  unmarked.cluster.actionEvents = {7, 8};
  EXPECT_EQ(unmarked.observationRecord("").evidence, (std::vector<std::string>{"event:7", "event:8"}));

  // Three marker entries are what verified needs without a confirmed send.
  auto command = draft(r);
  ASSERT_TRUE(command);
  command->addRecord(record);
  EXPECT_EQ(command->observationCount(), 3);
  EXPECT_NO_THROW(command->changeStatus(VerificationStatus::verified, "seen at every marker", when));
}

}  // namespace
}  // namespace pollwick
