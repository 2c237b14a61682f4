#include "pollwick/discovery_sessions/profile_registration.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pollwick::profile_registration_test {

using Case = ProfileRegistration::Refusal::Case;
using ProfileRegistration::Refusal;

DeviceProfile profile() {
  DeviceProfile p;
  p.vendorID = 0x1234;
  p.productID = 0x0001;
  InterfaceDefinition i0;
  i0.number = 0;
  i0.endpoints = {{0x81, TransferType::interrupt}, {0x01, TransferType::interrupt}};
  InterfaceDefinition i2;
  i2.number = 2;
  i2.endpoints = {{0x02, TransferType::bulk}, {0x03, TransferType::isochronous}};
  p.interfaces = {i0, i2};
  return p;
}

DiscoverySession session() {
  return DiscoverySession::make(UUID::random(), "Lamp", "Device", "", std::uint16_t{0x1234}, std::uint16_t{0x0001}, "",
                                "", {}, "", "", false, Date{0});
}

// A host-to-device interrupt candidate to 0x01 carrying AA BB.
CommandCandidate candidate() {
  CommandCandidate c;
  c.id = "C-004";
  c.relatedEvent = "LED on";
  c.key.endpoint = 0x01;
  c.key.direction = TransferDirection::hostToDevice;
  c.key.transferType = TransferType::interrupt;
  c.key.length = 2;
  c.key.payloadDigest = "AABB";
  c.payload = Bytes{0xAA, 0xBB};
  c.status = CandidateStatus::supportedByEvidence;
  c.confidence = ConfidenceLevel::strong;
  c.evidence.eventsMatched = 3;
  c.evidence.eventsOfLabel = 4;
  c.evidence.facts = {{EvidenceFact::OutsideWindows{0}}};
  return c;
}

CommandDefinition make(const CommandCandidate& c, const DeviceProfile& p = profile(),
                       const DiscoverySession& s = session(), std::int64_t timeout = 1000, std::string notes = "") {
  return ProfileRegistration::makeCommand(c, s, p, "Lamp on", CommandCategory::led, SafetyClass::indicator, notes,
                                          std::nullopt, timeout, Date{100});
}

Bytes setup(std::uint8_t type, std::uint8_t request) { return Bytes{type, request, 1, 0, 0, 0, 2, 0}; }

TEST(ProfileRegistration, RefusalsInCheckOrder) {
  struct Row {
    const char* name;
    std::function<void(CommandCandidate&, DeviceProfile&, DiscoverySession&)> change;
    Refusal expected;
    const char* text;
  };
  const std::vector<Row> rows{
      {"rejected first", [](auto& c, auto&, auto&) {
         c.status = CandidateStatus::rejected;
         c.key.direction = TransferDirection::deviceToHost;
         c.payload.reset();
       }, {Case::rejected}, "This candidate is marked Rejected."},
      {"device to host", [](auto& c, auto&, auto&) { c.key.direction = TransferDirection::deviceToHost; },
       {Case::notHostToDevice}, "Only host-to-device transfers can be registered as commands."},
      {"no payload", [](auto& c, auto&, auto&) { c.payload.reset(); }, {Case::payloadUnavailable},
       "The capture doesn't contain this transfer's payload bytes, so it can't become a command."},
      {"digest unknown", [](auto& c, auto&, auto&) { c.key.payloadDigest = "?"; }, {Case::payloadUnavailable}, nullptr},
      {"payload cut by the capture", [](auto& c, auto&, auto&) { c.key.length = 64; }, {Case::payloadUnavailable},
       nullptr},
      {"4097 bytes", [](auto& c, auto&, auto&) {
         c.payload = Bytes(4097, 0);
         c.key.length = 4097;
       }, {Case::payloadTooLong, {}, {}, 4097}, "The payload is 4097 bytes; commands are limited to 4096 bytes."},
      {"other device", [](auto&, auto& p, auto&) { p.productID = 0x00FF; }, {Case::deviceMismatch, "1234:0001", "1234:00FF"},
       "The session is for 1234:0001 but the profile is for 1234:00FF."},
      {"SET_CONFIGURATION", [](auto& c, auto&, auto&) { c.key.setup = setup(0x00, 9); },
       {Case::forbiddenStandardRequest, "SET_CONFIGURATION"},
       "SET_CONFIGURATION changes the device's USB state and is never registered as a command."},
      // USB 3's requests, which the command gate refuses too, for any recipient.
      {"SET_SEL", [](auto& c, auto&, auto&) { c.key.setup = setup(0x00, 0x30); },
       {Case::forbiddenStandardRequest, "0x30"},
       "0x30 changes the device's USB state and is never registered as a command."},
      {"SET_ISOCH_DELAY to an endpoint", [](auto& c, auto&, auto&) { c.key.setup = setup(0x02, 0x31); },
       {Case::forbiddenStandardRequest, "0x31"}, nullptr},
      {"no interfaces", [](auto&, auto& p, auto&) { p.interfaces.clear(); }, {Case::noInterfaceDefinitions},
       "The profile has no interface definitions. Add the interfaces and endpoints read from the device first."},
      {"short setup needs an endpoint", [](auto& c, auto& p, auto&) {
         c.key.setup = Bytes{0x00, 9};
         p.interfaces.clear();
       }, {Case::noInterfaceDefinitions}, nullptr},
      {"no endpoint", [](auto& c, auto&, auto&) { c.key.endpoint = 0x17F; }, {Case::endpointNotInProfile, "?"}, nullptr},
      {"IN endpoint listed", [](auto& c, auto&, auto&) { c.key.endpoint = 0x81; }, {Case::endpointNotInProfile, "0x81"},
       "Endpoint 0x81 isn't an OUT endpoint in the profile's interface definitions."},
      {"endpoint not listed", [](auto& c, auto&, auto&) { c.key.endpoint = 0x05; }, {Case::endpointNotInProfile, "0x05"},
       nullptr},
      {"interrupt to a bulk endpoint", [](auto& c, auto&, auto&) { c.key.endpoint = 0x02; },
       {Case::endpointTypeMismatch, "0x02"}, "Endpoint 0x02 has a different transfer type in the profile."},
      {"isochronous endpoint", [](auto& c, auto&, auto&) {
         c.key.endpoint = 0x03;
         c.key.transferType.reset();
       }, {Case::endpointTypeMismatch, "0x03"}, nullptr},
  };
  for (const Row& row : rows) {
    CommandCandidate c = candidate();
    DeviceProfile p = profile();
    DiscoverySession s = session();
    row.change(c, p, s);
    try {
      make(c, p, s);
      ADD_FAILURE() << row.name << ": not refused";
    } catch (const Failure<Refusal>& f) {
      EXPECT_EQ(f.error, row.expected) << row.name;
      if (row.text) {
        EXPECT_EQ(f.error.description(), row.text) << row.name;
      }
    }
  }
}

TEST(ProfileRegistration, RoutesControlBulkAndInterruptAndAcceptsTheLimit) {
  CommandCandidate control = candidate();
  control.key.setup = setup(0x21, 9);  // a class request
  control.key.endpoint = 0x17F;
  const CommandDefinition a = make(control);
  EXPECT_EQ(a.transport, CommandTransport::control(*SetupPacket::fromBytes(*control.key.setup)));
  EXPECT_FALSE(a.interfaceNumber);
  EXPECT_FALSE(a.endpointAddress);

  CommandCandidate bulk = candidate();
  bulk.key.endpoint = 0x02;
  bulk.key.transferType.reset();  // takes the endpoint's type
  bulk.payload = Bytes(4096, 7);
  bulk.key.length = 4096;
  const CommandDefinition b = make(bulk);
  EXPECT_EQ(b.transport, CommandTransport::bulkOut());
  EXPECT_EQ(b.interfaceNumber, 2);
  EXPECT_EQ(b.endpointAddress, 0x02);

  // A session without a product id fits any profile.
  DiscoverySession unknown = session();
  unknown.productID.reset();
  DeviceProfile other = profile();
  other.vendorID = 0xFFFF;
  const CommandDefinition c = make(candidate(), other, unknown);
  EXPECT_EQ(c.transport, CommandTransport::interruptOut());
  EXPECT_EQ(c.interfaceNumber, 0);
  EXPECT_EQ(c.vendorID, 0xFFFF);

  EXPECT_EQ(make(candidate(), profile(), session(), 0).timeoutMs, 50);
  EXPECT_EQ(make(candidate(), profile(), session(), 60000).timeoutMs, 5000);
}

TEST(ProfileRegistration, CarriesDescriptionHistoryAndTheVerifiedRecord) {
  CommandCandidate c = candidate();
  for (int i = 0; i < 25; ++i) {
    EvidenceReference r;
    r.captureLabel = "Capture A";
    r.sourceFileName = "run.pcapng";
    r.transferID = static_cast<std::uint64_t>(40 + i);
    r.timestamp = 1.5;
    if (i == 1) r.sourceSHA256 = "0123456789abcdef";
    c.references.push_back(r);
  }
  c.status = CandidateStatus::manuallyVerified;
  c.decision = CandidateDecision{CandidateStatus::manuallyVerified, "seen twice", VerificationBasis::manualObservation,
                                 "bench notes", Date{0}};
  const CommandDefinition cmd = make(c, profile(), session(), 1000, "keep it short");
  EXPECT_EQ(cmd.description,
            "From Command Discovery session \"Lamp\", C-004: near \"LED on\" (3 of 4 observations). Safety notes: keep "
            "it short");
  EXPECT_EQ(make(candidate()).description,
            "From Command Discovery session \"Lamp\", C-004: near \"LED on\" (3 of 4 observations). ");
  EXPECT_EQ(cmd.verification, VerificationStatus::candidate);
  EXPECT_EQ(cmd.sourceReference, "bench notes");
  ASSERT_EQ(cmd.history.size(), 1u + 1u + 20u + 1u);
  EXPECT_EQ(cmd.history[0], "Discovery status: Manually Verified; confidence Strong");
  EXPECT_EQ(cmd.history[1], EvidenceFact{EvidenceFact::OutsideWindows{0}}.text());
  EXPECT_EQ(cmd.history[2], "Evidence: Capture A (run.pcapng) transfer #40 at 1.500000 s");
  EXPECT_EQ(cmd.history[3], "Evidence: Capture A (run.pcapng, sha256 0123456789ab) transfer #41 at 1.500000 s");
  EXPECT_NE(cmd.history.back().find("Registered from Command Discovery (C-004); not sendable until documented or "
                                    "verified."),
            std::string::npos);
  ASSERT_EQ(cmd.records.size(), 1u);
  const VerificationRecord& r = cmd.records[0];
  EXPECT_EQ(r.method, VerificationRecord::Method::repeatedObservation);
  EXPECT_EQ(r.outcome, VerificationRecord::Outcome::confirmed);
  EXPECT_EQ(r.observedEffect, "LED on");
  ASSERT_EQ(r.evidence.size(), 20u);
  EXPECT_EQ(r.evidence[0], "Capture A#40");
  EXPECT_EQ(r.note, "Manual Observation: seen twice");
  EXPECT_TRUE(make(candidate()).records.empty());
}

TEST(ProfileRegistration, AddsOnceAndRefusesTheSecondCopy) {
  DeviceProfile p = profile();
  const std::int64_t revision = p.revision;
  ProfileRegistration::addToProfile(make(candidate(), p), p, "C-004", Date{5});
  ASSERT_EQ(p.commands.size(), 1u);
  EXPECT_EQ(p.revision, revision + 1);
  EXPECT_EQ(p.changeLog.back().note, "Added \"Lamp on\" from Command Discovery C-004 as Candidate");
  const DeviceProfile before = p;
  try {
    make(candidate(), p);
    ADD_FAILURE() << "second copy not refused";
  } catch (const Failure<Refusal>& f) {
    EXPECT_EQ(f.error, (Refusal{Case::duplicate, "Lamp on"}));
    EXPECT_EQ(f.error.description(), "The profile already has the same command (Lamp on).");
  }
  EXPECT_EQ(p, before);
}

}  // namespace pollwick::profile_registration_test
