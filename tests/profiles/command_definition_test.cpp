#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "broken_documents.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "test_ids.hpp"

namespace pollwick {
namespace {

using Method = VerificationRecord::Method;
using Outcome = VerificationRecord::Outcome;
using StatusChangeError = CommandDefinition::StatusChangeError;

const Date nov27 = *parseISO8601("2026-11-27T09:30:00Z");
const Date dec01 = *parseISO8601("2026-12-01T12:00:00Z");

using ::pollwick::testing::fixedUUID;

CommandDefinition ledOn() {
  return CommandDefinition{
      .id = fixedUUID(1),
      .name = "LED on",
      .description = "Turns the indicator LED on.",
      .category = CommandCategory::led,
      .vendorID = 0x04A4,
      .productID = 0x005B,
      .transport = CommandTransport::control({0x40, 0x01, 0x0001, 0, 0}),
      .safety = SafetyClass::indicator,
      .history = {"imported"},
  };
}

VerificationRecord record(Method method, Outcome outcome, std::vector<std::string> evidence = {},
                          Date date = nov27) {
  return VerificationRecord{fixedUUID(9), date, method, outcome, "LED lit", "", std::move(evidence), std::nullopt, ""};
}

StatusChangeError changeError(CommandDefinition& command, VerificationStatus target) {
  try {
    command.changeStatus(target, "note", dec01);
  } catch (const Failure<StatusChangeError>& failure) {
    EXPECT_EQ(failure.what(), failure.error.message());
    return failure.error;
  }
  ADD_FAILURE() << "the change was allowed";
  return {};
}

TEST(CommandDefinitionTest, ANewCommandStartsObservedWithoutEvidence) {
  const CommandDefinition command = ledOn();
  EXPECT_EQ(command.verification, VerificationStatus::observed);
  EXPECT_TRUE(command.records.empty());
  EXPECT_FALSE(command.lastVerified);
  EXPECT_EQ(command.history, std::vector<std::string>{"imported"});
  EXPECT_EQ(CommandDefinition::requiredObservations, 3);
}

TEST(CommandDefinitionTest, DocumentedNeedsASourceReferenceBeyondWhiteSpace) {
  // Spaces, line breaks, a no-break space, an ideographic space, a line separator.
  for (const char* blank : {"", "   ", " \n\t\r ", "\xC2\xA0\xE3\x80\x80", "\xE2\x80\xA8\n"}) {
    SCOPED_TRACE(blank);
    CommandDefinition command = ledOn();
    command.sourceReference = blank;
    const StatusChangeError error = changeError(command, VerificationStatus::documented);
    EXPECT_EQ(error, StatusChangeError::sourceReferenceRequired());
    EXPECT_EQ(error.message(), "Documented commands need a source reference (SDK document, specification section).");
    EXPECT_EQ(command, [&] {
      CommandDefinition unchanged = ledOn();
      unchanged.sourceReference = blank;
      return unchanged;
    }());
  }

  CommandDefinition command = ledOn();
  command.sourceReference = "  SDK manual p. 12\n";
  command.changeStatus(VerificationStatus::documented, "", dec01);
  EXPECT_EQ(command.verification, VerificationStatus::documented);
  EXPECT_EQ(command.sourceReference, "  SDK manual p. 12\n");
  EXPECT_FALSE(command.lastVerified);
}

TEST(CommandDefinitionTest, VerifiedNeedsAConfirmedSendOrThreeMarkedObservations) {
  const std::string marker = "marker:6D1B5E0A-04A4-005B-9C3E-0F1A2B3C4D5E";
  struct Case {
    const char* name;
    std::vector<VerificationRecord> records;
    std::optional<std::int64_t> refusedCount;  // nothing: allowed
  };
  const Case cases[] = {
      {"no records", {}, 0},
      {"one confirmed send", {record(Method::sentAndObserved, Outcome::confirmed)}, std::nullopt},
      {"two markers and one unmarked observation",
       {record(Method::repeatedObservation, Outcome::confirmed, {marker, marker}),
        record(Method::repeatedObservation, Outcome::confirmed)},
       std::nullopt},
      {"two unmarked observations",
       {record(Method::repeatedObservation, Outcome::confirmed),
        record(Method::repeatedObservation, Outcome::confirmed)},
       2},
      {"events do not count as markers",
       {record(Method::repeatedObservation, Outcome::confirmed, {marker, "event:17", "event:18"}),
        record(Method::repeatedObservation, Outcome::confirmed)},
       2},
      {"other outcomes and documentation add nothing",
       {record(Method::repeatedObservation, Outcome::noVisibleEffect, {marker, marker, marker}),
        record(Method::repeatedObservation, Outcome::failed), record(Method::documentation, Outcome::confirmed),
        record(Method::sentAndObserved, Outcome::differentEffect),
        record(Method::repeatedObservation, Outcome::confirmed)},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandDefinition command = ledOn();
    command.records = c.records;
    if (!c.refusedCount) {
      command.changeStatus(VerificationStatus::verified, "", dec01);
      EXPECT_EQ(command.verification, VerificationStatus::verified);
      EXPECT_EQ(command.lastVerified, dec01);
      continue;
    }
    const CommandDefinition before = command;
    const StatusChangeError error = changeError(command, VerificationStatus::verified);
    EXPECT_EQ(error.kind, StatusChangeError::Case::evidenceRequired);
    EXPECT_EQ(error.message(),
              "Verified needs a confirmed result after sending a documented command, or 3 confirmed observations "
              "tied to markers (now " +
                  std::to_string(*c.refusedCount) + ").");
    EXPECT_EQ(command, before);  // no history line, status and date as they were
  }
}

TEST(CommandDefinitionTest, EveryChangeIsLoggedWithItsDateTitlesAndNote) {
  CommandDefinition command = ledOn();
  command.changeStatus(VerificationStatus::candidate, "seen twice", nov27);
  command.changeStatus(VerificationStatus::rejected, "", dec01);
  command.changeStatus(VerificationStatus::rejected, "", dec01);
  EXPECT_EQ(command.history, (std::vector<std::string>{
                                 "imported",
                                 "2026-11-27T09:30:00Z Observed \u2192 Candidate: seen twice",
                                 "2026-12-01T12:00:00Z Candidate \u2192 Rejected",
                                 "2026-12-01T12:00:00Z Rejected \u2192 Rejected",
                             }));
  EXPECT_FALSE(command.lastVerified);

  // Verified again moves lastVerified to the new time; leaving verified keeps it.
  command.records.push_back(record(Method::sentAndObserved, Outcome::confirmed));
  command.changeStatus(VerificationStatus::verified, "", nov27);
  command.changeStatus(VerificationStatus::verified, "", dec01);
  EXPECT_EQ(command.history.back(), "2026-12-01T12:00:00Z Verified \u2192 Verified");
  EXPECT_EQ(command.lastVerified, dec01);
  command.changeStatus(VerificationStatus::candidate, "", nov27);
  command.changeStatus(VerificationStatus::observed, "", nov27);
  EXPECT_EQ(command.lastVerified, dec01);
}

TEST(CommandDefinitionTest, RecordsMoveLastVerifiedOrLogFailedChecksOnlyOnVerifiedCommands) {
  const Date earlier = *parseISO8601("2026-01-02T03:04:05Z");

  CommandDefinition documented = ledOn();
  documented.verification = VerificationStatus::documented;
  documented.addRecord(record(Method::sentAndObserved, Outcome::confirmed));
  EXPECT_EQ(documented.records.size(), 1u);
  EXPECT_FALSE(documented.lastVerified);
  documented.addRecord(record(Method::sentAndObserved, Outcome::failed));
  EXPECT_EQ(documented.history, std::vector<std::string>{"imported"});

  CommandDefinition verified = ledOn();
  verified.verification = VerificationStatus::verified;
  verified.lastVerified = dec01;
  verified.addRecord(record(Method::repeatedObservation, Outcome::confirmed, {}, earlier));
  EXPECT_EQ(verified.lastVerified, earlier);  // even when earlier than before

  verified.addRecord(record(Method::repeatedObservation, Outcome::failed, {}, nov27));
  EXPECT_EQ(verified.history.size(), 1u);
  verified.addRecord(record(Method::sentAndObserved, Outcome::failed, {}, nov27));
  verified.addRecord(record(Method::sentAndObserved, Outcome::noVisibleEffect, {}, dec01));
  verified.addRecord(record(Method::sentAndObserved, Outcome::differentEffect, {}, dec01));
  EXPECT_EQ(verified.history, (std::vector<std::string>{
                                  "imported",
                                  "2026-11-27T09:30:00Z Check didn't confirm the effect (Failed).",
                                  "2026-12-01T12:00:00Z Check didn't confirm the effect (No Visible Effect).",
                                  "2026-12-01T12:00:00Z Check didn't confirm the effect (Different Effect).",
                              }));
  EXPECT_EQ(verified.verification, VerificationStatus::verified);
  EXPECT_EQ(verified.lastVerified, earlier);
  EXPECT_EQ(verified.records.size(), 5u);
}

TEST(CommandDefinitionTest, PayloadText) {
  CommandDefinition command = ledOn();
  EXPECT_EQ(command.payloadHex(), "");
  command.payload = {0x01, 0xAB, 0x00};
  EXPECT_EQ(command.payloadHex(), "01 AB 00");
}

TEST(CommandDefinitionTest, OutcomeTitlesAndMethodRawValues) {
  EXPECT_EQ(title(Outcome::confirmed), "Confirmed");
  EXPECT_EQ(title(Outcome::noVisibleEffect), "No Visible Effect");
  EXPECT_EQ(title(Outcome::differentEffect), "Different Effect");
  EXPECT_EQ(title(Outcome::failed), "Failed");
  EXPECT_EQ(allVerificationOutcomes().size(), 4u);
  EXPECT_EQ(rawValue(Method::repeatedObservation), "repeatedObservation");
  EXPECT_EQ(rawValue(Method::sentAndObserved), "sentAndObserved");
  EXPECT_EQ(rawValue(Method::documentation), "documentation");
  EXPECT_EQ(allVerificationMethods().size(), 3u);
}

CommandDefinition fullCommand() {
  CommandDefinition command = ledOn();
  command.deviceRevisions = {0x0100, 0xFFFF};
  command.interfaceNumber = 0;
  command.endpointAddress = 0x01;
  command.transport = CommandTransport::interruptOut();
  command.payload = {0x00, 0xFF, 0x10};
  command.expectedResponse = ResponseExpectation{0x82, 4, {0xAA}, {0xF0}, 250};
  command.timeoutMs = 1000;
  command.verification = VerificationStatus::verified;
  command.sourceReference = "SDK \u00a73.2 / page 4";
  command.lastVerified = dec01;
  command.records = {record(Method::sentAndObserved, Outcome::confirmed, {"event:12"}),
                     VerificationRecord{fixedUUID(10), nov27, Method::documentation, Outcome::differentEffect, "",
                                        "AA 00", {}, 0x0100, "checked"}};
  command.history = {"a", "b"};
  return command;
}

CommandDefinition commandFromText(const std::string& text) {
  const json::Value value = json::parse(text);
  return CommandDefinition::fromJSON(json::In(value));
}

TEST(CommandDefinitionTest, JSONRoundTripsAndLeavesOutAbsentOptionals) {
  const CommandDefinition full = fullCommand();
  EXPECT_EQ(commandFromText(json::write(full.toJSON())), full);

  const CommandDefinition bare = ledOn();
  const json::Value written = bare.toJSON();
  for (const char* key : {"interfaceNumber", "endpointAddress", "expectedResponse", "lastVerified"}) {
    EXPECT_FALSE(written.contains(key)) << key;
  }
  EXPECT_EQ(written.size(), 15u);
  EXPECT_EQ(written["records"], json::Value::array());
  EXPECT_EQ(written["id"], "00000000-0000-0000-0000-000000000001");
  EXPECT_EQ(CommandDefinition::fromJSON(json::In(written)), bare);

  const json::Value record = full.records[1].toJSON();
  EXPECT_EQ(json::write(record, {.pretty = false}),
            R"({"date":"2026-11-27T09:30:00Z","deviceRevision":256,"evidence":[],"id":)"
            R"("00000000-0000-0000-0000-00000000000A","method":"documentation","note":"checked",)"
            R"("observedEffect":"","outcome":"differentEffect","responseHex":"AA 00"})");
}

TEST(CommandDefinitionTest, ReadingRefusesMissingNullOrMistypedMembers) {
  const json::Value good = fullCommand().toJSON();
  const ::pollwick::testing::DocumentChange cases[] = {
      {"records missing", "/records", nullptr, true},
      {"history null", "/history", nullptr, false},
      {"verification unknown", "/verification", "Verified", false},
      {"safety unknown", "/safety", "read_only", false},
      {"category unknown", "/category", "LED", false},
      {"vendorID too large", "/vendorID", 65536, false},
      {"payload byte too large", "/payload/0", 256, false},
      {"payload as text", "/payload", "AAEC", false},
      {"revision negative", "/deviceRevisions/0", -1, false},
      {"timeout with a fraction", "/timeoutMs", 1.5, false},
      {"id not a UUID", "/id", "not-a-uuid", false},
      {"lastVerified with a fraction of a second", "/lastVerified", "2026-12-01T12:00:00.5Z", false},
      {"record without note", "/records/0/note", nullptr, true},
      {"record method unknown", "/records/0/method", "sent", false},
      {"record deviceRevision too large", "/records/1/deviceRevision", 70000, false},
      {"transport with two cases", "/transport/bulkOut", json::Value::object(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value broken = ::pollwick::testing::changed(good, c);
    EXPECT_THROW(CommandDefinition::fromJSON(json::In(broken)), json::JSONFailure);
  }

  // Optional members may be null; unknown members are ignored.
  json::Value relaxed = good;
  relaxed["interfaceNumber"] = nullptr;
  relaxed["lastVerified"] = nullptr;
  relaxed["extra"] = {{"anything", 1}};
  relaxed["records"][0]["deviceRevision"] = nullptr;
  const CommandDefinition read = CommandDefinition::fromJSON(json::In(relaxed));
  EXPECT_FALSE(read.interfaceNumber);
  EXPECT_FALSE(read.lastVerified);
  EXPECT_FALSE(read.records[0].deviceRevision);
  EXPECT_FALSE(read.toJSON().contains("extra"));
}

}  // namespace
}  // namespace pollwick
