#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "broken_documents.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "test_ids.hpp"

namespace pollwick {
namespace {

const Date created = *parseISO8601("2026-11-27T09:30:00Z");

using ::pollwick::testing::fixedUUID;

CommandDefinition command(std::uint8_t id, const char* name) {
  return CommandDefinition{.id = fixedUUID(id),
                           .name = name,
                           .vendorID = 0x04A4,
                           .productID = 0x005B,
                           .transport = CommandTransport::control({0x40, 0x01, 0x0001, 0, 0}),
                           .timeoutMs = 1000};
}

// A profile using every part of the tree, with dates that have fractions of
// a second and texts holding "/".
DeviceProfile richProfile() {
  ProfileFeature led;
  led.id = fixedUUID(20);
  led.name = "Status LED";
  led.actions = {{ProfileFeature::Action::on, fixedUUID(1)}};
  led.brightnessCommands = {{50, fixedUUID(2)}};
  led.minimumToggleIntervalMs = 200;

  CommandDefinition on = command(1, "LED on/off");
  on.interfaceNumber = 0;
  on.expectedResponse = ResponseExpectation{0x81, 4, {0xAA}, {0xFF}, 500};
  on.lastVerified = Date{created.sinceReferenceDate + 0.75};
  CommandDefinition off = command(2, "LED off");
  off.transport = CommandTransport::hidGetFeatureReport(3, 8);

  ResponseDecoder status;
  status.id = fixedUUID(30);
  status.name = "Status";
  status.prefix = {0x01};
  status.fields = {{"Level", 1, 2, ResponseDecoder::Field::Encoding::uintLE, 0, 1, {{"0", "Off"}}, "mV"}};

  DeviceProfile p = DeviceProfile::make(
      fixedUUID(10), "Finger Vein Module", "Maker", 0x04A4, 0x005B, {0x0100, 0x0200},
      {{0, 0, 0xFF, 0, 0, "Vendor", {{0x01, TransferType::bulk, 512, 0, "Bulk OUT"}}}}, "Line one\nLine two",
      {led}, {on, off}, {status}, SafetyPolicy{}, {{fixedUUID(40), DocumentationLink::Kind::datasheet, "Sheet",
                                                    "https://example.com/sheet.pdf"}},
      SDKResearch{SDKResearch::Answer::yes, "Kit", "Windows", SDKResearch::Answer::no, SDKResearch::Answer::unknown,
                  ""},
      "Lab", Date{created.sinceReferenceDate + 0.25});
  p.recordChange("Added commands", Date{created.sinceReferenceDate + 60.5});
  return p;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

json::Value documentOf(const DeviceProfile& p) { return json::parse(text(p.encoded())); }

DeviceProfile decodeValue(const json::Value& document) { return DeviceProfile::decode(json::write(document)); }

ProfileError profileError(const json::Value& document) {
  try {
    decodeValue(document);
  } catch (const ProfileFailure& failure) {
    EXPECT_EQ(failure.what(), failure.error.message());
    return failure.error;
  }
  ADD_FAILURE() << "the document was read";
  return {};
}

TEST(DeviceProfileTest, ANewProfileStartsAtRevisionOneWithItsCreation) {
  const DeviceProfile p = DeviceProfile::make(fixedUUID(1), "Name", "Maker", 1, 2, {}, {}, "", {}, {}, {},
                                              SafetyPolicy{}, {}, SDKResearch{}, "Me", created);
  EXPECT_EQ(p.format, "pollwick.profile");
  EXPECT_EQ(p.formatVersion, 1);
  EXPECT_EQ(p.revision, 1);
  EXPECT_EQ(p.changeLog, (std::vector<DeviceProfile::ChangeEntry>{{1, created, "Created"}}));
  EXPECT_EQ(p.updatedAt, created);
  EXPECT_EQ(p.safety, SafetyPolicy{});

  const Date before = Date::now();
  const DeviceProfile now = DeviceProfile::make(fixedUUID(1), "", "", 0, 0, {}, {}, "", {}, {}, {}, {}, {}, {}, "");
  EXPECT_GE(now.updatedAt, before);
  EXPECT_LE(now.updatedAt, Date::now());
}

TEST(DeviceProfileTest, RecordedChangesRaiseTheRevisionAndLogTheNoteAsGiven) {
  DeviceProfile p = DeviceProfile::make(fixedUUID(1), "", "", 0, 0, {}, {}, "", {}, {}, {}, {}, {}, {}, "", created);
  const Date second{created.sinceReferenceDate + 10};
  const Date third{created.sinceReferenceDate + 20.5};
  p.recordChange(" Renamed ", second);
  p.recordChange("", third);
  EXPECT_EQ(p.revision, 3);
  EXPECT_EQ(p.updatedAt, third);
  EXPECT_EQ(p.changeLog, (std::vector<DeviceProfile::ChangeEntry>{
                             {1, created, "Created"}, {2, second, " Renamed "}, {3, third, ""}}));

  // A hand-edited file at the largest revision stays there.
  p.revision = std::numeric_limits<std::int64_t>::max();
  p.recordChange("again", third);
  EXPECT_EQ(p.revision, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(p.changeLog.back().revision, p.revision);
}

TEST(DeviceProfileTest, VidPidTextAndLookupsById) {
  DeviceProfile p;
  p.vendorID = 0x04A4;
  p.productID = 0x005B;
  EXPECT_EQ(p.vidPidText(), "04A4:005B");
  p.vendorID = 0;
  p.productID = 0xFFFF;
  EXPECT_EQ(p.vidPidText(), "0000:FFFF");

  p.commands = {command(1, "first"), command(2, "other"), command(1, "second with the same id")};
  EXPECT_FALSE(p.command(std::nullopt));
  EXPECT_EQ(p.command(fixedUUID(1))->name, "first");
  EXPECT_EQ(p.command(fixedUUID(2))->name, "other");
  EXPECT_FALSE(p.command(fixedUUID(3)));

  ResponseDecoder a;
  a.id = fixedUUID(5);
  a.name = "a";
  ResponseDecoder b = a;
  b.name = "b";
  p.decoders = {a, b};
  EXPECT_FALSE(p.decoder(std::nullopt));
  EXPECT_EQ(p.decoder(fixedUUID(5))->name, "a");
  EXPECT_FALSE(p.decoder(fixedUUID(1)));
}

TEST(DeviceProfileTest, EqualityAndHashingReachIntoNestedLists) {
  const DeviceProfile p = richProfile();
  EXPECT_EQ(p, richProfile());
  EXPECT_EQ(hashValue(p), hashValue(richProfile()));

  std::vector<DeviceProfile> variants(5, p);
  variants[0].interfaces[0].endpoints[0].maxPacketSize = 64;
  variants[1].decoders[0].fields[0].unit = "V";
  variants[2].changeLog[0].note = "created";
  variants[3].updatedAt.sinceReferenceDate += 0.001;  // only a fraction of a second
  variants[4].commands[0].payload = {0x00};
  std::unordered_set<DeviceProfile> all{p};
  for (const DeviceProfile& v : variants) {
    EXPECT_NE(v, p);
    all.insert(v);
  }
  EXPECT_EQ(all.size(), 6u);
}

TEST(DeviceProfileFileTest, WritesSortedPrettyJSONThatRewritesToTheSameBytes) {
  const DeviceProfile p = richProfile();
  const Bytes first = p.encoded();
  const std::string written = text(first);

  // The top level lists every member, sorted by name.
  const std::vector<std::string> members = {
      "author",    "changeLog",  "commands", "decoders",     "documentation",      "features",
      "format",    "formatVersion", "id",   "interfaces",   "manufacturer",       "name",
      "productID", "protocolDefinition", "revision", "safety", "sdk", "supportedRevisions",
      "updatedAt", "vendorID"};
  std::size_t at = 0;
  for (const std::string& m : members) {
    const std::size_t found = written.find("\n  \"" + m + "\"");
    ASSERT_NE(found, std::string::npos) << m;
    EXPECT_GT(found, at) << m << " is out of order";
    at = found;
  }
  EXPECT_EQ(documentOf(p).size(), members.size());

  EXPECT_NE(written.find("https:\\/\\/example.com\\/sheet.pdf"), std::string::npos);
  EXPECT_NE(written.find("\"LED on\\/off\""), std::string::npos);
  EXPECT_NE(written.find("\"updatedAt\": \"2026-11-27T09:31:00Z\""), std::string::npos) << written;
  EXPECT_EQ(written.find("null"), std::string::npos);  // absent members are left out
  EXPECT_FALSE(documentOf(p)["features"][0].contains("decoderID"));
  EXPECT_FALSE(documentOf(p)["commands"][1].contains("interfaceNumber"));

  // Read back, it differs only in the fractions of its dates; written
  // again, it gives the same bytes.
  const DeviceProfile read = DeviceProfile::decode(first);
  DeviceProfile wholeSeconds = p;
  wholeSeconds.updatedAt.sinceReferenceDate = std::floor(p.updatedAt.sinceReferenceDate);
  for (auto& entry : wholeSeconds.changeLog) entry.date.sinceReferenceDate = std::floor(entry.date.sinceReferenceDate);
  wholeSeconds.commands[0].lastVerified = created;
  EXPECT_NE(read, p);
  EXPECT_EQ(read, wholeSeconds);
  EXPECT_EQ(read.encoded(), first);
  EXPECT_EQ(DeviceProfile::decode(read.encoded()).encoded(), first);
}

// A small profile holding every kind of date a profile has: the change
// log's, `updatedAt`, a command's `lastVerified` and its record's.
DeviceProfile datedProfile() {
  CommandDefinition on = command(1, "LED on");
  on.lastVerified = Date{created.sinceReferenceDate + 100.25};
  VerificationRecord record;
  record.id = fixedUUID(2);
  record.date = Date{created.sinceReferenceDate + 100.25};
  record.note = "lit";
  on.records = {record};
  DeviceProfile p = DeviceProfile::make(fixedUUID(10), "Blinker", "Lab", 0x04A4, 0x005B, {}, {}, "", {}, {on}, {},
                                        SafetyPolicy{}, {}, SDKResearch{}, "Lab", created);
  p.recordChange("Added LED on", Date{created.sinceReferenceDate + 60.5});
  return p;
}

TEST(DeviceProfileFileTest, TheFileOfADatedProfileByteForByte) {
  // Written exactly as before dates could take another form.
  EXPECT_EQ(text(datedProfile().encoded()), R"({
  "author": "Lab",
  "changeLog": [
    {
      "date": "2026-11-27T09:30:00Z",
      "note": "Created",
      "revision": 1
    },
    {
      "date": "2026-11-27T09:31:00Z",
      "note": "Added LED on",
      "revision": 2
    }
  ],
  "commands": [
    {
      "category": "other",
      "description": "",
      "deviceRevisions": [],
      "history": [],
      "id": "00000000-0000-0000-0000-000000000001",
      "lastVerified": "2026-11-27T09:31:40Z",
      "name": "LED on",
      "payload": [],
      "productID": 91,
      "records": [
        {
          "date": "2026-11-27T09:31:40Z",
          "evidence": [],
          "id": "00000000-0000-0000-0000-000000000002",
          "method": "repeatedObservation",
          "note": "lit",
          "observedEffect": "",
          "outcome": "confirmed",
          "responseHex": ""
        }
      ],
      "safety": "readOnly",
      "sourceReference": "",
      "timeoutMs": 1000,
      "transport": {
        "control": {
          "_0": {
            "bRequest": 1,
            "bmRequestType": 64,
            "wIndex": 0,
            "wLength": 0,
            "wValue": 1
          }
        }
      },
      "vendorID": 1188,
      "verification": "observed"
    }
  ],
  "decoders": [],
  "documentation": [],
  "features": [],
  "format": "pollwick.profile",
  "formatVersion": 1,
  "id": "00000000-0000-0000-0000-00000000000A",
  "interfaces": [],
  "manufacturer": "Lab",
  "name": "Blinker",
  "productID": 91,
  "protocolDefinition": "",
  "revision": 2,
  "safety": {
    "allowCommands": false,
    "allowPayloadCapture": false,
    "isBiometricDevice": true,
    "maximumSafetyClass": "indicator",
    "minimumCommandIntervalMs": 250
  },
  "sdk": {
    "licenseNotes": "",
    "macOSSupported": "unknown",
    "officialSDKAvailable": "unknown",
    "publicProtocolSpecification": "unknown",
    "sdkName": "",
    "supportedOperatingSystems": ""
  },
  "supportedRevisions": [],
  "updatedAt": "2026-11-27T09:31:00Z",
  "vendorID": 1188
})");
}

TEST(DeviceProfileJSONTest, DatesInSecondsKeepTheirFractionsAndNeedTheSameFormToRead) {
  const DeviceProfile p = datedProfile();
  const json::Value seconds = p.toJSON(DateForm::secondsSinceReferenceDate);
  EXPECT_EQ(seconds["updatedAt"], created.sinceReferenceDate + 60.5);
  EXPECT_EQ(seconds["changeLog"][0]["date"], created.sinceReferenceDate);
  EXPECT_EQ(seconds["commands"][0]["lastVerified"], created.sinceReferenceDate + 100.25);
  EXPECT_EQ(seconds["commands"][0]["records"][0]["date"], created.sinceReferenceDate + 100.25);
  const DeviceProfile read = DeviceProfile::fromJSON(json::In(seconds), DateForm::secondsSinceReferenceDate);
  EXPECT_EQ(read, p);

  // Each form reads only itself.
  EXPECT_THROW(DeviceProfile::fromJSON(json::In(seconds)), json::JSONFailure);
  const json::Value iso = p.toJSON();
  EXPECT_EQ(iso["commands"][0]["lastVerified"], "2026-11-27T09:31:40Z");
  EXPECT_THROW(DeviceProfile::fromJSON(json::In(iso), DateForm::secondsSinceReferenceDate), json::JSONFailure);
}

TEST(DeviceProfileFileTest, TheHeaderIsCheckedAfterTheWholeDocument) {
  const json::Value good = documentOf(richProfile());

  json::Value other = good;
  other["format"] = "pollwick.protocol";
  EXPECT_EQ(profileError(other), ProfileError::notAProfile());
  EXPECT_EQ(ProfileError::notAProfile().message(), "The file isn't a Pollwick device profile.");

  json::Value newer = good;
  newer["formatVersion"] = 2;
  EXPECT_EQ(profileError(newer), ProfileError::newerFormat(2));
  EXPECT_EQ(ProfileError::newerFormat(2).message(),
            "The profile uses format version 2, which is newer than this version of Pollwick.");

  // The tag is checked first.
  json::Value both = other;
  both["formatVersion"] = 5;
  EXPECT_EQ(profileError(both), ProfileError::notAProfile());
  json::Value upperCase = good;
  upperCase["format"] = "Pollwick.Profile";
  EXPECT_EQ(profileError(upperCase), ProfileError::notAProfile());

  // Older versions are read and written as they are.
  for (const std::int64_t version : {0, -1}) {
    json::Value older = good;
    older["formatVersion"] = version;
    const DeviceProfile read = decodeValue(older);
    EXPECT_EQ(read.formatVersion, version);
    EXPECT_EQ(documentOf(read)["formatVersion"], version);
  }

  // A document of another shape fails on its structure, whatever its tag.
  const std::string protocol =
      R"({"format":"pollwick.protocol","formatVersion":1,"id":"6D1B5E0A-04A4-005B-9C3E-0F1A2B3C4D5E","name":"X"})";
  try {
    DeviceProfile::decode(protocol);
    ADD_FAILURE() << "read";
  } catch (const json::JSONFailure& failure) {
    EXPECT_EQ(failure.error.kind, json::JSONError::Kind::keyNotFound);
  }
  EXPECT_THROW(DeviceProfile::decode(std::string_view("[]")), json::JSONFailure);
  EXPECT_THROW(DeviceProfile::decode(std::string_view("{\"format\":")), json::JSONFailure);
  EXPECT_THROW(DeviceProfile::decode(std::string_view("")), json::JSONFailure);
}

TEST(DeviceProfileFileTest, EveryMemberIsRequiredAndRangeChecked) {
  const json::Value good = documentOf(richProfile());
  const ::pollwick::testing::DocumentChange cases[] = {
      {"changeLog missing", "/changeLog", nullptr, true},
      {"changeLog null", "/changeLog", nullptr, false},
      {"change entry without a note", "/changeLog/0/note", nullptr, true},
      {"change date with a fraction", "/changeLog/0/date", "2026-11-27T09:30:00.5Z", false},
      {"updatedAt as seconds", "/updatedAt", 815823000, false},
      {"vendorID beyond 16 bits", "/vendorID", 65536, false},
      {"productID negative", "/productID", -1, false},
      {"revision with a fraction", "/revision", 1.5, false},
      {"supported revision beyond 16 bits", "/supportedRevisions/0", 70000, false},
      {"id not a UUID", "/id", "6D1B5E0A-04A4-005B-9C3E", false},
      {"safety without its limit", "/safety/maximumSafetyClass", nullptr, true},
      {"sdk answer unknown", "/sdk/macOSSupported", "maybe", false},
      {"brightness level not decimal", "/features/0/brightnessCommands", {{"half", "11111111-1111-4111-8111-111111111111"}}, false},
      {"command without a transport", "/commands/0/transport", nullptr, true},
      {"decoder field encoding unknown", "/decoders/0/fields/0/encoding", "float", false},
      {"endpoint type unknown", "/interfaces/0/endpoints/0/type", "Bulk", false},
      {"documentation as an object", "/documentation", json::Value::object(), false},
      {"name as a number", "/name", 7, false},
      {"format missing", "/format", nullptr, true},
      {"formatVersion as text", "/formatVersion", "1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decodeValue(::pollwick::testing::changed(good, c)), json::JSONFailure);
  }

  json::Value edge = good;
  edge["vendorID"] = 65535;
  edge["changeLog"] = json::Value::array();
  edge["features"][0]["brightnessCommands"] = {{"50", "11111111-1111-4111-8111-111111111111"}};
  edge["id"] = "00000000-0000-0000-0000-00000000000a";
  const DeviceProfile read = decodeValue(edge);
  EXPECT_EQ(read.vendorID, 65535);
  EXPECT_TRUE(read.changeLog.empty());
  EXPECT_EQ(read.features[0].brightnessCommands.begin()->first, 50);
  EXPECT_EQ(read.id, fixedUUID(10));
  EXPECT_EQ(documentOf(read)["id"], "00000000-0000-0000-0000-00000000000A");
}

TEST(DeviceProfileFileTest, UnknownMembersAreReadAndDropped) {
  json::Value document = documentOf(richProfile());
  document["comment"] = "from a newer editor";
  document["safety"]["allowFirmware"] = true;
  document["commands"][0]["color"] = "red";
  document["changeLog"][0]["author"] = "someone";
  document["features"][0]["decoderID"] = nullptr;
  const DeviceProfile read = decodeValue(document);
  EXPECT_EQ(read, DeviceProfile::decode(richProfile().encoded()));
  EXPECT_EQ(read.encoded(), richProfile().encoded());
}

}  // namespace
}  // namespace pollwick
