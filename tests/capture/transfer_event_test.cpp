#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"
#include "test_paths.hpp"

namespace pollwick {
namespace {

using Kind = json::JSONError::Kind;

// A record with every field filled in, optional ones included.
TransferEvent fullRecord() {
  TransferEvent e;
  e.id = 42;
  e.timestamp = 12.625;
  e.wallClock = Date::fromUnixSeconds(1781577428);  // whole seconds survive ISO-8601
  e.deviceKey = "usb:1-2.3:046d:c52b";
  e.deviceLabel = "Receiver \"Unifying\" / 2.4 GHz";
  e.interfaceNumber = std::int64_t{2};
  e.endpointAddress = std::uint8_t{0x81};
  e.direction = TransferDirection::deviceToHost;
  e.transferType = TransferType::control;
  e.setup = SetupPacket{0x80, 6, 0x0100, 0, 18};
  e.reportID = std::uint8_t{255};
  e.requestedLength = std::int64_t{18};
  e.actualLength = std::int64_t{18};
  e.payload = PayloadState::captured({0x12, 0x01, 0x00, 0x02, 0xFF}, 18);
  e.status = CompletionStatus::stall;
  e.statusCode = std::int64_t{-536854449};
  e.statusText = "pipe stalled";
  e.duration = 0.000125;
  e.source = CaptureSourceKind::pollwickRequest;
  e.origin = "Direct Analysis: device descriptor";
  return e;
}

// A record with only the always-present fields, every Observed one missing.
TransferEvent sparseRecord() {
  TransferEvent e;
  e.id = 0;
  e.timestamp = -3.5;
  e.deviceKey = "k";
  e.interfaceNumber = Observed<std::int64_t>::notSupported();
  e.endpointAddress = Observed<std::uint8_t>::unavailable();
  e.transferType = Observed<TransferType>::notSupported();
  e.requestedLength = Observed<std::int64_t>::unavailable();
  e.actualLength = Observed<std::int64_t>::notSupported();
  e.payload = PayloadState::withheld("Payload capture is off for this device.");
  e.status = Observed<CompletionStatus>::unavailable();
  e.duration = Observed<double>::notSupported();
  e.source = CaptureSourceKind::hidManager;
  return e;
}

TransferEvent readRecord(const std::string& text) {
  const auto value = json::parse(text);
  return TransferEvent::fromJSON(json::In(value));
}

std::string writeRecord(const TransferEvent& e) { return json::write(e.toJSON(), {.pretty = false}); }

// The full record's JSON with one key replaced (or removed when `value` is empty).
std::string fullWith(const std::string& key, const std::string& value) {
  nlohmann::json object = fullRecord().toJSON();
  if (value.empty()) {
    object.erase(key);
  } else {
    object[key] = nlohmann::json::parse(value);
  }
  return object.dump();
}

json::JSONError readError(const std::string& text) {
  try {
    readRecord(text);
  } catch (const json::JSONFailure& f) {
    return f.error;
  }
  ADD_FAILURE() << "read succeeded: " << text;
  return {};
}

// MARK: - Enumerations

TEST(TransferEnumsTest, TablesGiveRawValuesTextsAndCaseSensitiveLookup) {
  EXPECT_EQ(rawValue(TransferDirection::hostToDevice), "out");
  EXPECT_EQ(rawValue(TransferDirection::deviceToHost), "in");
  EXPECT_EQ(label(TransferDirection::hostToDevice), "OUT");
  EXPECT_EQ(label(TransferDirection::deviceToHost), "IN");
  EXPECT_EQ(txRxLabel(TransferDirection::hostToDevice), "TX");
  EXPECT_EQ(txRxLabel(TransferDirection::deviceToHost), "RX");
  EXPECT_EQ(transferDirectionFromRaw("in"), TransferDirection::deviceToHost);
  EXPECT_EQ(transferDirectionFromRaw("out"), TransferDirection::hostToDevice);
  for (const char* bad : {"OUT", "In", "hostToDevice", "deviceToHost", "", "in "}) {
    EXPECT_FALSE(transferDirectionFromRaw(bad)) << bad;
  }

  const std::pair<TransferType, const char*> types[] = {{TransferType::control, "Control"},
                                                        {TransferType::isochronous, "Isochronous"},
                                                        {TransferType::bulk, "Bulk"},
                                                        {TransferType::interrupt, "Interrupt"}};
  for (const auto& [type, text] : types) {
    EXPECT_EQ(title(type), text);
    EXPECT_EQ(transferTypeFromRaw(rawValue(type)), type);
    EXPECT_FALSE(transferTypeFromRaw(text)) << text;  // capitalised title is no raw value
  }
  EXPECT_EQ(rawValue(TransferType::isochronous), "isochronous");

  struct StatusRow {
    CompletionStatus status;
    const char* raw;
    const char* title;
    bool failure;
  };
  const StatusRow statuses[] = {
      {CompletionStatus::success, "success", "Success", false},
      {CompletionStatus::timeout, "timeout", "Timeout", true},
      {CompletionStatus::stall, "stall", "Stall", true},
      {CompletionStatus::cancelled, "cancelled", "Cancelled", false},
      {CompletionStatus::overrun, "overrun", "Overrun", true},
      {CompletionStatus::error, "error", "Error", true},
      {CompletionStatus::pending, "pending", "Pending", false},
  };
  for (const auto& row : statuses) {
    EXPECT_EQ(rawValue(row.status), row.raw);
    EXPECT_EQ(title(row.status), row.title);
    EXPECT_EQ(isFailure(row.status), row.failure) << row.raw;
    EXPECT_EQ(completionStatusFromRaw(row.raw), row.status);
    EXPECT_FALSE(completionStatusFromRaw(row.title));
  }
  EXPECT_FALSE(completionStatusFromRaw("canceled"));
}

TEST(TransferEnumsTest, CaptureSourceKindTexts) {
  struct Row {
    CaptureSourceKind kind;
    const char* raw;
    const char* title;
    const char* summary;
  };
  const Row rows[] = {
      {CaptureSourceKind::pollwickRequest, "pollwickRequest", "Pollwick requests",
       "Only the transfers Pollwick sends. Traffic from kernel drivers and other apps isn't visible."},
      {CaptureSourceKind::hidManager, "hidManager", "HID input reports (hidraw)",
       "Input reports the kernel delivers to every hidraw reader. Output and feature reports sent by other apps aren't "
       "visible, and the endpoint isn't reported."},
      {CaptureSourceKind::interfaceMonitor, "interfaceMonitor", "Interface pipes (libusb)",
       "IN pipes of an interface Pollwick claimed. Fails when a kernel driver or another app owns the interface."},
      {CaptureSourceKind::captureFile, "captureFile", "Capture file",
       "Whatever the recording tool saw. On Windows (USBPcap) and Linux (usbmon) this includes traffic of all "
       "drivers on that bus."},
      {CaptureSourceKind::externalAnalyzer, "externalAnalyzer", "External analyzer",
       "Bus-level traffic seen by analyzer hardware between host and device."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(rawValue(row.kind), row.raw);
    EXPECT_EQ(title(row.kind), row.title);
    EXPECT_EQ(summary(row.kind), row.summary);
    EXPECT_EQ(captureSourceKindFromRaw(row.raw), row.kind);
  }
  EXPECT_FALSE(captureSourceKindFromRaw("PollwickRequest"));
  EXPECT_FALSE(captureSourceKindFromRaw("capturefile"));
}

// MARK: - Derived values

TEST(TransferEventTest, EndpointTextAndStreamEndpoint) {
  TransferEvent e;
  e.endpointAddress = std::uint8_t{0x81};
  EXPECT_EQ(e.endpointText(), "0x81");
  EXPECT_EQ(e.streamEndpoint(), 129);
  e.endpointAddress = std::uint8_t{0x0A};
  EXPECT_EQ(e.endpointText(), "0x0A");
  e.endpointAddress = std::uint8_t{0};
  EXPECT_EQ(e.endpointText(), "0x00");
  EXPECT_EQ(e.streamEndpoint(), 0);

  e.endpointAddress = Observed<std::uint8_t>::unavailable();
  EXPECT_EQ(e.endpointText(), "?");
  e.direction = TransferDirection::deviceToHost;
  EXPECT_EQ(e.streamEndpoint(), 511);
  e.endpointAddress = Observed<std::uint8_t>::notSupported();
  EXPECT_EQ(e.endpointText(), "n/a");
  e.direction = TransferDirection::hostToDevice;
  EXPECT_EQ(e.streamEndpoint(), 383);
}

TEST(TransferEventTest, ByteCountPrefersActualLengthThenCapturedBytes) {
  TransferEvent e;
  e.actualLength = Observed<std::int64_t>::unavailable();
  e.payload = PayloadState::withheld("policy");
  EXPECT_EQ(e.byteCount(), 0);
  e.payload = PayloadState::captured({1, 2, 3, 4, 5}, 5);
  EXPECT_EQ(e.byteCount(), 5);
  e.actualLength = std::int64_t{64};
  EXPECT_EQ(e.byteCount(), 64);
  e.payload = PayloadState::unavailable();
  EXPECT_EQ(e.byteCount(), 64);
}

TEST(TransferEventTest, IsFromDirectAnalysisNeedsPollwickRequestAndExactPrefix) {
  TransferEvent e;
  e.source = CaptureSourceKind::pollwickRequest;
  e.origin = "Direct Analysis";
  EXPECT_TRUE(e.isFromDirectAnalysis());
  e.origin = "Direct Analysis · string descriptor 2";
  EXPECT_TRUE(e.isFromDirectAnalysis());
  e.origin = "direct analysis · string descriptor 2";
  EXPECT_FALSE(e.isFromDirectAnalysis());
  e.origin = "Direct Analysi";
  EXPECT_FALSE(e.isFromDirectAnalysis());
  e.origin = "Direct Analysis";
  e.source = CaptureSourceKind::hidManager;
  EXPECT_FALSE(e.isFromDirectAnalysis());
  EXPECT_EQ(TransferEvent::directAnalysisOrigin, "Direct Analysis");
}

TEST(TransferEventTest, NormalizedLengthsBringsLengthsIntoRange) {
  using O = Observed<std::int64_t>;
  struct Case {
    O in;
    O out;
  };
  const Case lengths[] = {
      {O(0), O(0)},
      {O(4294967295), O(4294967295)},
      {O(4294967296), O::unavailable()},
      {O(-1), O::unavailable()},
      {O(std::numeric_limits<std::int64_t>::min()), O::unavailable()},
      {O(std::numeric_limits<std::int64_t>::max()), O::unavailable()},
      {O::notSupported(), O::notSupported()},
      {O::unavailable(), O::unavailable()},
  };
  for (const auto& c : lengths) {
    TransferEvent e = fullRecord();
    e.requestedLength = c.in;
    e.actualLength = c.in;
    const TransferEvent n = e.normalizedLengths();
    EXPECT_EQ(n.requestedLength, c.out);
    EXPECT_EQ(n.actualLength, c.out);
  }

  const Bytes eight{1, 2, 3, 4, 5, 6, 7, 8};
  struct PayloadCase {
    std::int64_t originalLength;
    std::int64_t normalized;
  };
  const PayloadCase payloads[] = {{4, 8}, {8, 8}, {100, 100}, {4294967295, 4294967295},
                                  {4294967296, 8}, {5000000000, 8}, {-1, 8}};
  for (const auto& c : payloads) {
    TransferEvent e = fullRecord();
    e.payload = PayloadState::captured(eight, c.originalLength);
    const TransferEvent n = e.normalizedLengths();
    EXPECT_EQ(n.payload, PayloadState::captured(eight, c.normalized)) << c.originalLength;
  }

  // Only the lengths change; other payloads stay as they are.
  TransferEvent e = fullRecord();
  e.payload = PayloadState::withheld("policy");
  EXPECT_EQ(e.normalizedLengths(), e);
  EXPECT_EQ(fullRecord().normalizedLengths(), fullRecord());
}

TEST(PayloadStateTest, TruncatedAndWithheld) {
  const Bytes eight{1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(PayloadState::captured(eight, 100).isTruncated());
  EXPECT_FALSE(PayloadState::captured(eight, 8).isTruncated());
  EXPECT_FALSE(PayloadState::captured(eight, 4).isTruncated());
  EXPECT_FALSE(PayloadState::withheld("x").isTruncated());
  EXPECT_FALSE(PayloadState::unavailable().isTruncated());
  EXPECT_TRUE(PayloadState::withheld("").isWithheld());
  EXPECT_FALSE(PayloadState::captured({}, 0).isWithheld());
}

// MARK: - Equality and hashing

TEST(TransferEventTest, EqualityComparesFloatsAsNumbersAndHashFollows) {
  TransferEvent a = fullRecord();
  TransferEvent b = fullRecord();
  a.timestamp = 0.0;
  b.timestamp = -0.0;
  a.duration = 0.0;
  b.duration = -0.0;
  a.wallClock = Date{0.0};
  b.wallClock = Date{-0.0};
  EXPECT_EQ(a, b);
  EXPECT_EQ(hashValue(a), hashValue(b));

  TransferEvent c = fullRecord();
  c.id = 43;
  EXPECT_NE(c, fullRecord());

  TransferEvent nan = fullRecord();
  nan.duration = std::numeric_limits<double>::quiet_NaN();
  EXPECT_NE(nan, nan);
}

TEST(TransferEventTest, HashTellsMissingCasesAndPayloadsApart) {
  const TransferEvent base = fullRecord();
  std::vector<TransferEvent> variants(9, base);
  variants[1].interfaceNumber = Observed<std::int64_t>::unavailable();
  variants[2].interfaceNumber = Observed<std::int64_t>::notSupported();
  variants[3].reportID.reset();
  variants[4].reportID = std::uint8_t{0};
  variants[5].payload = PayloadState::unavailable();
  variants[6].payload = PayloadState::withheld("");
  variants[7].statusText = "";
  variants[8].setup.reset();
  std::unordered_set<TransferEvent> set(variants.begin(), variants.end());
  EXPECT_EQ(set.size(), variants.size());
  set.insert(fullRecord());
  EXPECT_EQ(set.size(), variants.size());

  EXPECT_EQ(hashValue(PayloadState::captured({1, 2}, 2)), hashValue(PayloadState::captured({1, 2}, 2)));
  EXPECT_NE(PayloadState::captured({1, 2}, 2), PayloadState::captured({1, 2}, 3));
  EXPECT_NE(PayloadState::captured({1, 2}, 2), PayloadState::captured({2, 1}, 2));
}

// MARK: - JSON

TEST(TransferEventJSONTest, FullAndSparseRecordsRoundTrip) {
  for (const TransferEvent& e : {fullRecord(), sparseRecord()}) {
    const std::string text = writeRecord(e);
    EXPECT_EQ(readRecord(text), e) << text;
    EXPECT_EQ(writeRecord(readRecord(text)), text);
  }
}

TEST(TransferEventJSONTest, WritesEveryFieldInItsForm) {
  const auto object = fullRecord().toJSON();
  EXPECT_EQ(object.size(), 20u);
  EXPECT_EQ(object["wallClock"], "2026-06-16T02:37:08Z");
  EXPECT_EQ(object["direction"], "in");
  EXPECT_EQ(object["transferType"], "control");
  EXPECT_EQ(object["endpointAddress"], 129);
  EXPECT_EQ(object["status"], "stall");
  EXPECT_EQ(object["source"], "pollwickRequest");
  EXPECT_EQ(object["setup"].dump(), R"({"bRequest":6,"bmRequestType":128,"wIndex":0,"wLength":18,"wValue":256})");
  EXPECT_EQ(object["payload"].dump(), R"({"captured":{"bytes":[18,1,0,2,255],"originalLength":18}})");

  const auto sparse = sparseRecord().toJSON();
  for (const char* key : {"wallClock", "setup", "reportID", "statusCode", "statusText"}) {
    EXPECT_FALSE(sparse.contains(key)) << key;
  }
  EXPECT_EQ(sparse.size(), 15u);
  EXPECT_EQ(sparse["interfaceNumber"], "notSupported");
  EXPECT_EQ(sparse["endpointAddress"], "unavailable");
  EXPECT_EQ(sparse["duration"], "notSupported");
  EXPECT_EQ(sparse["payload"].dump(), R"({"withheld":{"reason":"Payload capture is off for this device."}})");
  EXPECT_EQ(PayloadState::unavailable().toJSON().dump(), R"({"unavailable":{}})");
}

TEST(TransferEventJSONTest, IdKeepsTheFullUnsignedRange) {
  TransferEvent e = fullRecord();
  e.id = std::numeric_limits<std::uint64_t>::max();
  const std::string text = writeRecord(e);
  EXPECT_NE(text.find(R"("id":18446744073709551615)"), std::string::npos);
  EXPECT_EQ(readRecord(text).id, std::numeric_limits<std::uint64_t>::max());
}

TEST(TransferEventJSONTest, MissingOrNullOptionalKeysReadAsAbsentAndUnknownKeysAreIgnored) {
  nlohmann::json object = fullRecord().toJSON();
  for (const char* key : {"wallClock", "setup", "reportID", "statusCode"}) object[key] = nullptr;
  object.erase("statusText");
  object["comment"] = "from a newer version";
  const TransferEvent e = readRecord(object.dump());
  EXPECT_FALSE(e.wallClock);
  EXPECT_FALSE(e.setup);
  EXPECT_FALSE(e.reportID);
  EXPECT_FALSE(e.statusCode);
  EXPECT_FALSE(e.statusText);
  EXPECT_EQ(writeRecord(e).find("wallClock"), std::string::npos);
}

TEST(TransferEventJSONTest, ObservedAndEnumerationTextsReadExactly) {
  EXPECT_EQ(readRecord(fullWith("transferType", R"("unavailable")")).transferType,
            Observed<TransferType>::unavailable());
  EXPECT_EQ(readRecord(fullWith("transferType", R"("bulk")")).transferType, Observed<TransferType>(TransferType::bulk));
  EXPECT_EQ(readRecord(fullWith("status", R"("notSupported")")).status, Observed<CompletionStatus>::notSupported());
  EXPECT_EQ(readRecord(fullWith("direction", R"("out")")).direction, TransferDirection::hostToDevice);
  EXPECT_EQ(readRecord(fullWith("duration", "3")).duration, Observed<double>(3.0));
  EXPECT_EQ(readRecord(fullWith("source", R"("externalAnalyzer")")).source, CaptureSourceKind::externalAnalyzer);
}

TEST(TransferEventJSONTest, ReadFailsOnMissingNullOrMistypedValues) {
  struct Case {
    const char* key;
    const char* value;  // empty: key removed
    Kind kind;
    const char* path;
  };
  const Case cases[] = {
      // Every always-present key is required.
      {"id", "", Kind::keyNotFound, ""},
      {"timestamp", "", Kind::keyNotFound, ""},
      {"deviceKey", "", Kind::keyNotFound, ""},
      {"deviceLabel", "", Kind::keyNotFound, ""},
      {"interfaceNumber", "", Kind::keyNotFound, ""},
      {"endpointAddress", "", Kind::keyNotFound, ""},
      {"direction", "", Kind::keyNotFound, ""},
      {"transferType", "", Kind::keyNotFound, ""},
      {"requestedLength", "", Kind::keyNotFound, ""},
      {"actualLength", "", Kind::keyNotFound, ""},
      {"payload", "", Kind::keyNotFound, ""},
      {"status", "", Kind::keyNotFound, ""},
      {"duration", "", Kind::keyNotFound, ""},
      {"source", "", Kind::keyNotFound, ""},
      {"origin", "", Kind::keyNotFound, ""},
      {"deviceKey", "null", Kind::valueNotFound, "deviceKey"},
      {"interfaceNumber", "null", Kind::valueNotFound, "interfaceNumber"},
      {"payload", "null", Kind::valueNotFound, "payload"},
      // Wrong types and ranges.
      {"id", "-1", Kind::typeMismatch, "id"},
      {"id", "1.5", Kind::typeMismatch, "id"},
      {"id", R"("1")", Kind::typeMismatch, "id"},
      {"timestamp", R"("12.5")", Kind::typeMismatch, "timestamp"},
      {"deviceLabel", "7", Kind::typeMismatch, "deviceLabel"},
      {"endpointAddress", "256", Kind::typeMismatch, "endpointAddress"},
      {"endpointAddress", "-1", Kind::typeMismatch, "endpointAddress"},
      {"endpointAddress", R"("Unavailable")", Kind::typeMismatch, "endpointAddress"},
      {"interfaceNumber", "2.5", Kind::typeMismatch, "interfaceNumber"},
      {"reportID", "256", Kind::typeMismatch, "reportID"},
      {"statusCode", "9223372036854775808", Kind::typeMismatch, "statusCode"},
      {"statusText", "false", Kind::typeMismatch, "statusText"},
      {"requestedLength", "[]", Kind::typeMismatch, "requestedLength"},
      {"setup", "{}", Kind::keyNotFound, "setup"},
      {"setup", R"({"bmRequestType":0,"bRequest":0,"wValue":0,"wIndex":0,"wLength":65536})", Kind::typeMismatch,
       "setup.wLength"},
      {"wallClock", R"("2026-06-16 02:37:08")", Kind::dataCorrupted, "wallClock"},
      {"wallClock", "804738000", Kind::typeMismatch, "wallClock"},
      // Enumeration texts are exact raw values.
      {"direction", R"("OUT")", Kind::dataCorrupted, "direction"},
      {"direction", R"("hostToDevice")", Kind::dataCorrupted, "direction"},
      {"direction", R"("unavailable")", Kind::dataCorrupted, "direction"},
      {"transferType", R"("Bulk")", Kind::dataCorrupted, "transferType"},
      {"transferType", "2", Kind::typeMismatch, "transferType"},
      {"status", R"("canceled")", Kind::dataCorrupted, "status"},
      {"source", R"("usbmon")", Kind::dataCorrupted, "source"},
      {"source", R"("notSupported")", Kind::dataCorrupted, "source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.key << " = " << c.value);
    const std::string text = fullWith(c.key, c.value);
    const json::JSONError error = readError(text);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.path, c.path);
    if (c.kind == Kind::keyNotFound && std::string(c.path).empty()) {
      EXPECT_EQ(error.detail, c.key);
    }
  }

  for (const char* notAnObject : {"[]", "\"record\"", "null", "3"}) {
    EXPECT_EQ(readError(notAnObject).kind, Kind::typeMismatch) << notAnObject;
  }
}

TEST(TransferEventJSONTest, PayloadObjectNeedsExactlyOneKnownKey) {
  struct Case {
    const char* payload;
    std::optional<PayloadState> read;  // nothing: the read fails
    Kind kind = Kind::typeMismatch;
    const char* path = "payload";
  };
  const Case cases[] = {
      {R"({"captured":{"bytes":[1,2,255],"originalLength":3}})", PayloadState::captured({1, 2, 255}, 3)},
      {R"({"captured":{"bytes":[],"originalLength":0,"extra":true},"note":1})", PayloadState::captured({}, 0)},
      {R"({"withheld":{"reason":"policy"}})", PayloadState::withheld("policy")},
      {R"({"unavailable":{"reason":"ignored"}})", PayloadState::unavailable()},
      {R"({"unavailable":{},"comment":"x"})", PayloadState::unavailable()},
      {R"({"captured":{"bytes":[1],"originalLength":1},"withheld":{"reason":"x"}})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"Captured":{"bytes":[1],"originalLength":1}})", std::nullopt},
      {R"([])", std::nullopt},
      {R"("unavailable")", std::nullopt},
      {R"({"unavailable":[]})", std::nullopt, Kind::typeMismatch, "payload.unavailable"},
      {R"({"unavailable":null})", std::nullopt, Kind::typeMismatch, "payload.unavailable"},
      {R"({"withheld":"policy"})", std::nullopt, Kind::typeMismatch, "payload.withheld"},
      {R"({"withheld":{}})", std::nullopt, Kind::keyNotFound, "payload.withheld"},
      {R"({"captured":{"bytes":"AQL/","originalLength":3}})", std::nullopt, Kind::typeMismatch,
       "payload.captured.bytes"},
      {R"({"captured":{"bytes":{"0":1},"originalLength":1}})", std::nullopt, Kind::typeMismatch,
       "payload.captured.bytes"},
      {R"({"captured":{"bytes":[1,256],"originalLength":2}})", std::nullopt, Kind::typeMismatch,
       "payload.captured.bytes[1]"},
      {R"({"captured":{"bytes":[1,-1],"originalLength":2}})", std::nullopt, Kind::typeMismatch,
       "payload.captured.bytes[1]"},
      {R"({"captured":{"bytes":[1.0],"originalLength":1}})", std::nullopt, Kind::typeMismatch,
       "payload.captured.bytes[0]"},
      {R"({"captured":{"bytes":[1]}})", std::nullopt, Kind::keyNotFound, "payload.captured"},
      {R"({"captured":{"originalLength":1}})", std::nullopt, Kind::keyNotFound, "payload.captured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const std::string text = fullWith("payload", c.payload);
    if (c.read) {
      EXPECT_EQ(readRecord(text).payload, *c.read);
    } else {
      const json::JSONError error = readError(text);
      EXPECT_EQ(error.kind, c.kind);
      EXPECT_EQ(error.path, c.path);
    }
  }
  const json::JSONError twoKeys =
      readError(fullWith("payload", R"({"withheld":{"reason":"a"},"unavailable":{}})"));
  EXPECT_EQ(twoKeys.detail, "Invalid number of keys found, expected one");
  EXPECT_EQ(twoKeys.message(),
            "The value at “payload” has the wrong type: Invalid number of keys found, expected one.");
}

TEST(TransferEventJSONTest, WritingANonFiniteFloatFails) {
  struct Case {
    TransferEvent record;
    const char* path;
  };
  std::vector<Case> cases;
  for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    TransferEvent t = fullRecord();
    t.timestamp = bad;
    cases.push_back({t, "timestamp"});
    TransferEvent d = fullRecord();
    d.duration = bad;
    cases.push_back({d, "duration"});
    TransferEvent w = fullRecord();
    w.wallClock = Date{bad};
    cases.push_back({w, "wallClock"});
  }
  for (const auto& c : cases) {
    try {
      (void)c.record.toJSON();
      ADD_FAILURE() << "write succeeded for " << c.path;
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.kind, Kind::invalidValue);
      EXPECT_EQ(f.error.path, c.path);
      EXPECT_EQ(f.error.message(), std::string("The value at “") + c.path + "” can't be written: it is not a finite number.");
    }
  }
  // A duration that is not observed holds no float and writes.
  TransferEvent fine = fullRecord();
  fine.duration = Observed<double>::unavailable();
  EXPECT_NO_THROW((void)fine.toJSON());
}

// Numbers in the JSON form and in the texts never take the process locale's
// decimal comma.
TEST(TransferEventJSONTest, NumbersIgnoreACommaLocale) {
  struct LocaleGuard {
    std::string saved = std::setlocale(LC_ALL, nullptr);
    std::locale savedGlobal;
    ~LocaleGuard() {
      std::setlocale(LC_ALL, saved.c_str());
      std::locale::global(savedGlobal);
    }
  } guard;
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr) {
    POLLWICK_SKIP_FOR_WANT("no German locale is installed");
  }
  std::locale::global(std::locale(std::setlocale(LC_ALL, nullptr)));

  const std::string text = writeRecord(fullRecord());
  EXPECT_NE(text.find(R"("timestamp":12.625)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("duration":0.000125)"), std::string::npos) << text;
  EXPECT_EQ(readRecord(text), fullRecord());
  EXPECT_EQ((SetupPacket{0x80, 6, 0x0100, 0, 4096}.summary()),
            "IN Standard GET_DESCRIPTOR wValue=0x0100 wIndex=0x0000 wLength=4096");
}

// Capture documents write the date as ISO-8601 text; direct-analysis
// documents and Remote Lab payloads as seconds since 2001-01-01.
TEST(TransferEventJSONTest, DateTakesTheFormOfTheHoldingDocument) {
  TransferEvent e = fullRecord();
  e.wallClock = Date{803270228.375};

  // The text keeps whole seconds, the part of a second goes beside it.
  const auto iso = e.toJSON();
  EXPECT_EQ(iso["wallClock"], "2026-06-16T02:37:08Z");
  EXPECT_EQ(iso.value("wallClockNanoseconds", 0), 375000000);
  EXPECT_EQ(TransferEvent::fromJSON(json::In(iso)), e);
  json::Value wholeSeconds = iso;
  wholeSeconds.erase("wallClockNanoseconds");
  EXPECT_EQ(TransferEvent::fromJSON(json::In(wholeSeconds)).wallClock, Date{803270228});
  // Values made in code, as well as parsed ones (the capture document's
  // tests), outside the range are refused saying what it is.
  for (const auto& nanoseconds : {json::Value(-1), json::Value(1000000000), json::Value(0.5), json::Value(500.0)}) {
    json::Value bad = iso;
    bad["wallClockNanoseconds"] = nanoseconds;
    try {
      TransferEvent::fromJSON(json::In(bad));
      ADD_FAILURE() << "read " << nanoseconds.dump();
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.kind, Kind::dataCorrupted);
      EXPECT_EQ(f.error.path, "wallClockNanoseconds");
      EXPECT_EQ(f.error.detail, "it must be a whole number from 0 to 999999999");
    }
  }

  // Seconds keep their fractions themselves: no added key, and none read.
  const auto seconds = e.toJSON(DateForm::secondsSinceReferenceDate);
  const std::string text = json::write(seconds, {.pretty = false});
  EXPECT_NE(text.find(R"("wallClock":803270228.375})"), std::string::npos) << text;
  json::Value stray = seconds;
  stray["wallClockNanoseconds"] = 5;
  EXPECT_EQ(TransferEvent::fromJSON(json::In(stray), DateForm::secondsSinceReferenceDate), e);
  const auto parsed = json::parse(text);
  EXPECT_EQ(TransferEvent::fromJSON(json::In(parsed), DateForm::secondsSinceReferenceDate), e);
  EXPECT_EQ(json::write(TransferEvent::fromJSON(json::In(parsed), DateForm::secondsSinceReferenceDate)
                            .toJSON(DateForm::secondsSinceReferenceDate),
                        {.pretty = false}),
            text);

  TransferEvent early = fullRecord();
  early.wallClock = Date{-1.5};
  EXPECT_EQ(early.toJSON(DateForm::secondsSinceReferenceDate)["wallClock"].dump(), "-1.5");

  // Each form reads only its own kind of value.
  for (const auto& [object, form] : {std::pair{iso, DateForm::secondsSinceReferenceDate},
                                     std::pair{seconds, DateForm::iso8601}}) {
    try {
      TransferEvent::fromJSON(json::In(object), form);
      ADD_FAILURE() << "read succeeded";
    } catch (const json::JSONFailure& f) {
      EXPECT_EQ(f.error.kind, Kind::typeMismatch);
      EXPECT_EQ(f.error.path, "wallClock");
    }
  }
}

// Texts from devices, files and peers are made valid UTF-8, so a record that
// holds ill-formed bytes still writes.
TEST(TransferEventJSONTest, TextsAreMadeValidUTF8) {
  const std::string replacement = "\xEF\xBF\xBD";
  TransferEvent e = fullRecord();
  e.deviceKey = "usb:\xFF";
  e.deviceLabel = "Mouse \xFF";
  e.statusText = "\xC3";
  e.origin = "\xFF\xFE";
  e.payload = PayloadState{WithheldPayload{"policy \xFF"}};
  std::string text;
  ASSERT_NO_THROW(text = writeRecord(e));
  const TransferEvent read = readRecord(text);
  EXPECT_EQ(read.deviceKey, "usb:" + replacement);
  EXPECT_EQ(read.deviceLabel, "Mouse " + replacement);
  EXPECT_EQ(read.statusText, replacement);
  EXPECT_EQ(read.origin, replacement + replacement);
  EXPECT_EQ(read.payload, PayloadState::withheld("policy " + replacement));

  // Values built in code (not parsed from text) are made valid as they are read.
  nlohmann::json object = fullRecord().toJSON();
  object["deviceLabel"] = "Mouse \xFF";
  object["payload"] = nlohmann::json{{"withheld", {{"reason", "\xFF"}}}};
  const TransferEvent built = TransferEvent::fromJSON(json::In(object));
  EXPECT_EQ(built.deviceLabel, "Mouse " + replacement);
  EXPECT_EQ(built.payload, PayloadState::withheld(replacement));
  EXPECT_EQ(std::get<WithheldPayload>(PayloadState::withheld("\xFF").state).reason, replacement);

  CaptureMarker marker{UUID{}, 1.0, "Label \xFF", "\xFF"};
  std::string markerText;
  ASSERT_NO_THROW(markerText = json::write(marker.toJSON(), {.pretty = false}));
  const auto parsed = json::parse(markerText);
  const CaptureMarker readMarker = CaptureMarker::fromJSON(json::In(parsed));
  EXPECT_EQ(readMarker.label, "Label " + replacement);
  EXPECT_EQ(readMarker.note, replacement);
}

// MARK: - Capture marker

TEST(CaptureMarkerTest, JSONRoundTripWithUpperCaseIdAndStrictRead) {
  const CaptureMarker marker{*UUID::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), 2.25, "Plugged in", ""};
  const auto object = marker.toJSON();
  EXPECT_EQ(json::write(object, {.pretty = false}),
            R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","label":"Plugged in","note":"","timestamp":2.25})");
  const auto parsed = json::parse(json::write(object, {.pretty = false}));
  EXPECT_EQ(CaptureMarker::fromJSON(json::In(parsed)), marker);

  const auto lower = json::parse(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","timestamp":2.25,"label":"Plugged in","note":""})");
  EXPECT_EQ(CaptureMarker::fromJSON(json::In(lower)), marker);

  for (const char* bad : {R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":2.25,"label":"x"})",
                          R"({"id":"not-a-uuid","timestamp":2.25,"label":"x","note":""})",
                          R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","timestamp":null,"label":"x","note":""})"}) {
    const auto value = json::parse(bad);
    EXPECT_THROW(CaptureMarker::fromJSON(json::In(value)), json::JSONFailure) << bad;
  }

  CaptureMarker nan = marker;
  nan.timestamp = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW((void)nan.toJSON(), json::JSONFailure);

  CaptureMarker zero = marker;
  zero.timestamp = 0.0;
  CaptureMarker negativeZero = marker;
  negativeZero.timestamp = -0.0;
  EXPECT_EQ(zero, negativeZero);
  EXPECT_EQ(hashValue(zero), hashValue(negativeZero));
}

}  // namespace
}  // namespace pollwick
