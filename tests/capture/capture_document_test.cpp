#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json.hpp"

namespace pollwick {
namespace {

using Kind = json::JSONError::Kind;

const UUID documentID = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const UUID markerID = *UUID::parse("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

TransferEvent transfer(std::uint64_t id, double timestamp, CaptureSourceKind source = CaptureSourceKind::hidManager,
                       std::string key = "usb:1-2:046d:c52b", std::string label = "Receiver") {
  TransferEvent e;
  e.id = id;
  e.timestamp = timestamp;
  e.deviceKey = std::move(key);
  e.deviceLabel = std::move(label);
  e.interfaceNumber = std::int64_t{0};
  e.endpointAddress = std::uint8_t{0x81};
  e.direction = TransferDirection::deviceToHost;
  e.transferType = TransferType::interrupt;
  e.requestedLength = std::int64_t{8};
  e.actualLength = std::int64_t{3};
  e.payload = PayloadState::captured({1, 2, 10}, 3);
  e.status = CompletionStatus::success;
  e.duration = 0.000125;
  e.source = source;
  e.origin = "HID listener";
  return e;
}

std::vector<TransferPointer> shared(std::vector<TransferEvent> events) {
  std::vector<TransferPointer> out;
  for (auto& e : events) out.push_back(std::make_shared<const TransferEvent>(std::move(e)));
  return out;
}

CaptureDocument sampleDocument(std::vector<TransferEvent> events = {}) {
  return CaptureDocument::make(documentID, "Keyboard session", CaptureDocument::Role::baseline,
                               Date::fromUnixSeconds(1767225600.75), "Pollwick 1.0", {CaptureSourceKind::hidManager},
                               {{"usb:1-2:046d:c52b", "Receiver"}}, shared(std::move(events)),
                               {CaptureMarker{markerID, 1.25, "LED on", "pressed Caps Lock"}}, 0, {"first note"});
}

template <class F>
json::JSONError jsonError(F&& f) {
  try {
    f();
  } catch (const json::JSONFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no JSON error";
  return {};
}

template <class F>
CaptureFileError fileError(F&& f) {
  try {
    f();
  } catch (const CaptureFileFailure& failure) {
    return failure.error;
  }
  ADD_FAILURE() << "no capture file error";
  return CaptureFileError::empty();
}

// The document's text with one change made through a parsed tree.
template <class Edit>
std::string edited(const CaptureDocument& document, Edit&& edit) {
  json::Value value = json::parse(document.encoded());
  edit(value);
  return json::write(value, {.pretty = false});
}

TEST(CaptureDocumentTest, SnapshotOfAStore) {
  CaptureStore store(8);
  std::vector<TransferEvent> events;
  for (int i = 0; i < 20; ++i) {
    events.push_back(transfer(0, i * 0.5, i % 2 == 0 ? CaptureSourceKind::pollwickRequest : CaptureSourceKind::hidManager,
                              i < 10 ? "dev-a" : "dev-b", i < 10 ? "A" : "B"));
  }
  store.append(std::move(events));
  store.recordDrops({DropRecord{1.0, 4}});
  store.addMarker(CaptureMarker{markerID, 2.0, "on", ""});
  ASSERT_EQ(store.evictedCount(), 12);

  const auto doc = CaptureDocument::snapshot(store, "Live", CaptureDocument::Role::live, "Pollwick 1.0", {"mine"});
  EXPECT_EQ(doc.notes, (std::vector<std::string>{"mine", "12 older events were evicted from the ring buffer before saving."}));
  EXPECT_EQ(doc.sources, (std::vector<CaptureSourceKind>{CaptureSourceKind::hidManager, CaptureSourceKind::pollwickRequest}));
  EXPECT_EQ(doc.devices, (std::map<std::string, std::string>{{"dev-a", "A"}, {"dev-b", "B"}}));
  ASSERT_EQ(doc.events.size(), 8u);
  EXPECT_EQ(doc.events.front().get(), store.pointer(0).get());  // shared, not copied
  EXPECT_EQ(doc.events.front()->id, 13u);
  EXPECT_EQ(doc.markers, store.markers());
  EXPECT_EQ(doc.droppedCount, 4);
  EXPECT_EQ(doc.format, "pollwick.capture");
  EXPECT_EQ(doc.formatVersion, 1);
  EXPECT_EQ(doc.role, CaptureDocument::Role::live);
  EXPECT_NE(doc.id, CaptureDocument::snapshot(store, "Live", CaptureDocument::Role::live, "", {}).id);

  CaptureStore small(1000);
  small.append(std::vector<TransferEvent>{transfer(0, 1)});
  EXPECT_EQ(CaptureDocument::snapshot(small, "x", CaptureDocument::Role::live, "", {"a", "b"}).notes,
            (std::vector<std::string>{"a", "b"}));
}

TEST(CaptureDocumentTest, WritesCompactSortedKeysAndEveryField) {
  const CaptureStore empty(10);
  const auto doc = CaptureDocument::snapshot(empty, "Empty", CaptureDocument::Role::action, "Pollwick 1.0", {},
                                             documentID, Date::fromUnixSeconds(1767225600.9));
  EXPECT_EQ(doc.encoded(),
            R"({"createdAt":"2026-01-01T00:00:00Z","devices":{},"droppedCount":0,"events":[],"format":"pollwick.capture",)"
            R"("formatVersion":1,"generator":"Pollwick 1.0","id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","markers":[],)"
            R"("name":"Empty","notes":[],"role":"action","sources":[]})");

  TransferEvent control = transfer(7, 0.5);
  control.setup = SetupPacket{0x80, 6, 0x0100, 0, 18};
  control.wallClock = Date::fromUnixSeconds(1767225601.5);
  control.statusText = "a/b";
  const std::string text = sampleDocument({control}).encoded();
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.find(": "), std::string::npos);
  // Nested objects are sorted too, and "/" needs no escape here.
  EXPECT_NE(text.find(R"("setup":{"bRequest":6,"bmRequestType":128,"wIndex":0,"wLength":18,"wValue":256})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("payload":{"captured":{"bytes":[1,2,10],"originalLength":3}})"), std::string::npos);
  EXPECT_NE(text.find(R"("statusText":"a/b")"), std::string::npos);
  EXPECT_NE(text.find(R"("markers":[{"id":"0E984725-C51C-4BF4-9960-E1C80E27ABA0","label":"LED on",)"
                      R"("note":"pressed Caps Lock","timestamp":1.25}])"),
            std::string::npos);
}

// createdAt keeps whole seconds; a transfer's wall-clock time keeps its part
// of a second beside them.
TEST(CaptureDocumentTest, ReadsBackWhatItWrites) {
  TransferEvent a = transfer(1, 0.25);
  a.wallClock = Date::fromUnixSeconds(1767225601.5);
  TransferEvent b = transfer(2, 0.5);
  b.payload = PayloadState::withheld("biometric");
  b.interfaceNumber = Observed<std::int64_t>::notSupported();
  b.status = Observed<CompletionStatus>::unavailable();
  b.reportID = std::uint8_t{3};
  b.statusCode = -536870212;
  TransferEvent c = transfer(3, 0.75);
  c.payload = PayloadState::unavailable();
  c.duration = Observed<double>::notSupported();
  a.statusText = "Success";
  c.statusText = std::string("Success");
  const auto doc = sampleDocument({a, b, c});

  const auto back = CaptureDocument::decode(doc.encoded());
  EXPECT_EQ(back.createdAt, Date::fromUnixSeconds(1767225600));
  ASSERT_EQ(back.events.size(), 3u);
  EXPECT_EQ(back.events[0]->wallClock, Date::fromUnixSeconds(1767225601.5));

  auto expected = doc;
  expected.createdAt = Date::fromUnixSeconds(1767225600);
  EXPECT_EQ(back, expected);
  EXPECT_EQ(back.encoded(), expected.encoded());
  // The transfers read back share one copy of each repeated text.
  EXPECT_TRUE(back.events[0]->deviceKey.sharesStorageWith(back.events[2]->deviceKey));
  EXPECT_TRUE(back.events[0]->deviceLabel.sharesStorageWith(back.events[2]->deviceLabel));
  EXPECT_TRUE(back.events[0]->origin.sharesStorageWith(back.events[1]->origin));
  EXPECT_TRUE(back.events[0]->statusText->sharesStorageWith(*back.events[2]->statusText));
  EXPECT_EQ(CaptureDocument::decode(ByteSpan(reinterpret_cast<const std::uint8_t*>(back.encoded().data()),
                                             back.encoded().size())),
            expected);
}

TEST(CaptureDocumentTest, HeaderIsCheckedAfterTheShape) {
  const auto doc = sampleDocument({transfer(1, 1)});
  const auto withHeader = [&](json::Value format, json::Value version) {
    return edited(doc, [&](json::Value& v) {
      v["format"] = format;
      v["formatVersion"] = version;
    });
  };

  const auto notACapture = fileError([&] { CaptureDocument::decode(withHeader("pollwick.report", 1)); });
  EXPECT_EQ(notACapture, CaptureFileError::notACapture());
  EXPECT_EQ(notACapture.message(), "The file isn't a Pollwick capture.");
  EXPECT_EQ(fileError([&] { CaptureDocument::decode(withHeader("Pollwick.Capture", 1)); }),
            CaptureFileError::notACapture());
  EXPECT_EQ(fileError([&] { CaptureDocument::decode(withHeader("pollwick.report", 2)); }),
            CaptureFileError::notACapture());

  const auto newer = fileError([&] { CaptureDocument::decode(withHeader("pollwick.capture", 2)); });
  EXPECT_EQ(newer, CaptureFileError::newerFormat(2));
  EXPECT_EQ(newer.message(), "The capture uses format version 2, which is newer than this version of Pollwick.");

  for (const std::int64_t old : {std::int64_t{0}, std::int64_t{-3}}) {
    EXPECT_EQ(CaptureDocument::decode(withHeader("pollwick.capture", old)).formatVersion, old);
  }

  // Shape errors come first, even in a newer document: the JSON layer's own.
  const std::string noNotes = edited(doc, [](json::Value& v) {
    v.erase("notes");
    v["formatVersion"] = 2;
  });
  const auto missing = jsonError([&] { CaptureDocument::decode(noNotes); });
  EXPECT_EQ(missing.kind, Kind::keyNotFound);
  EXPECT_EQ(missing.detail, "notes");
  EXPECT_EQ(missing.path, "");
}

TEST(CaptureDocumentTest, LengthsOutOfRangeAreRepaired) {
  struct Case {
    json::Value requested;
    Observed<std::int64_t> expected;
  };
  const Case cases[] = {
      {-1, Observed<std::int64_t>::unavailable()},
      {4294967296, Observed<std::int64_t>::unavailable()},
      {4294967295, std::int64_t{4294967295}},
      {"notSupported", Observed<std::int64_t>::notSupported()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested.dump());
    const auto text = edited(sampleDocument({transfer(1, 1)}), [&](json::Value& v) {
      v["events"][0]["requestedLength"] = c.requested;
      v["events"][0]["actualLength"] = c.requested;
    });
    const auto back = CaptureDocument::decode(text);
    EXPECT_EQ(back.events[0]->requestedLength, c.expected);
    EXPECT_EQ(back.events[0]->actualLength, c.expected);
  }

  TransferEvent shortened = transfer(1, 1);
  shortened.payload = PayloadState::captured({1, 2, 3, 4}, 2);
  TransferEvent truncated = transfer(2, 2);
  truncated.payload = PayloadState::captured({1, 2, 3, 4}, 4096);
  TransferEvent huge = transfer(3, 3);
  huge.payload = PayloadState::captured({1, 2, 3, 4}, std::int64_t{1} << 40);
  const auto back = CaptureDocument::decode(sampleDocument({shortened, truncated, huge}).encoded());
  EXPECT_EQ(back.events[0]->payload, PayloadState::captured({1, 2, 3, 4}, 4));
  EXPECT_EQ(back.events[1]->payload, PayloadState::captured({1, 2, 3, 4}, 4096));
  EXPECT_EQ(back.events[2]->payload, PayloadState::captured({1, 2, 3, 4}, 4));
}

TEST(CaptureDocumentTest, TimestampsBeyondTheStoresRangeAreDamage) {
  for (const double t : {1e12 + 1, -1e13, 1e300}) {
    SCOPED_TRACE(t);
    const auto text = edited(sampleDocument({transfer(1, 1), transfer(2, 2)}),
                             [&](json::Value& v) { v["events"][1]["timestamp"] = t; });
    const auto error = fileError([&] { CaptureDocument::decode(text); });
    EXPECT_EQ(error, CaptureFileError::malformed("the transfer at “events[1]” has a timestamp beyond "
                                                 "±1000000000000 seconds"));
  }
  EXPECT_NO_THROW(CaptureDocument::decode(sampleDocument({transfer(1, -1e12), transfer(2, 1e12)}).encoded()));
  // The header still comes first.
  const auto text = edited(sampleDocument({transfer(1, 1)}), [](json::Value& v) {
    v["events"][0]["timestamp"] = 1e15;
    v["formatVersion"] = 3;
  });
  EXPECT_EQ(fileError([&] { CaptureDocument::decode(text); }), CaptureFileError::newerFormat(3));
}

TEST(CaptureDocumentTest, TooManyTransfersAreRefusedWhileReading) {
  const auto doc = sampleDocument({transfer(1, 1), transfer(2, 2), transfer(3, 3), transfer(4, 4)});
  EXPECT_EQ(CaptureDocument::decode(doc.encoded(), 4).events.size(), 4u);
  const auto error = fileError([&] { CaptureDocument::decode(doc.encoded(), 3); });
  EXPECT_EQ(error.message(), "The file is damaged: it holds more than 3 transfers, the most a capture may hold.");
  EXPECT_EQ(CaptureDocument::maxTransfers, 2000000);
}

TEST(CaptureDocumentTest, WritingRefusesNumbersWithoutAJSONForm) {
  TransferEvent bad = transfer(1, std::numeric_limits<double>::quiet_NaN());
  const auto error = jsonError([&] { (void)sampleDocument({transfer(0, 0), bad}).encoded(); });
  EXPECT_EQ(error.kind, Kind::invalidValue);
  EXPECT_EQ(error.path, "events[1].timestamp");

  auto doc = sampleDocument();
  doc.markers[0].timestamp = std::numeric_limits<double>::infinity();
  EXPECT_EQ(jsonError([&] { (void)doc.encoded(); }).path, "markers[0].timestamp");
  doc = sampleDocument();
  doc.events.push_back(nullptr);
  EXPECT_EQ(jsonError([&] { (void)doc.encoded(); }).path, "events[0]");
}

TEST(CaptureDocumentTest, OutsideTextIsMadeValidWhenWritten) {
  auto doc = sampleDocument({transfer(1, 1, CaptureSourceKind::hidManager, "k\xFF", "Pad \xC0")});
  doc.devices = {{"k\xFF", "Pad \xC0"}, {"k\xFE", "later"}};
  doc.name = "cap\xFF";
  const auto back = CaptureDocument::decode(doc.encoded());
  EXPECT_EQ(back.name, "cap\xEF\xBF\xBD");
  EXPECT_EQ(back.events[0]->deviceKey, "k\xEF\xBF\xBD");
  // Two keys that become equal keep the later label in key order.
  EXPECT_EQ(back.devices, (std::map<std::string, std::string>{{"k\xEF\xBF\xBD", "Pad \xEF\xBF\xBD"}}));
}

// The streaming reader keeps the strict codec's rules, with its texts and
// key paths.
TEST(CaptureDocumentTest, ReaderIsStrict) {
  using namespace std::string_literals;
  const auto doc = sampleDocument({transfer(1, 1), transfer(2, 2)});
  struct Case {
    std::string name;
    std::string text;
    Kind kind;
    std::string path;
    std::string detail;
  };
  const auto edit = [&](auto&& f) { return edited(doc, f); };
  const std::string good = doc.encoded();
  const std::string duplicateInEvent = [&] {
    std::string t = good;
    t.insert(t.find(R"("deviceKey")"), R"("origin":"x",)");
    return t;
  }();
  const std::string duplicateUnknown = [&] {
    std::string t = good;
    t.insert(t.find(R"("deviceKey")"), R"("zz":1,"zz":2,)");
    return t;
  }();
  const std::string duplicateDevice = [&] {
    std::string t = good;
    t.insert(t.find(R"("usb:1-2:046d:c52b":)"), R"("usb:1-2:046d:c52b":"again",)");
    return t;
  }();
  // Three levels stand above the unknown member's value.
  const std::string tooDeep = [&] {
    std::string t = good;
    const std::size_t levels = json::maxParseDepth - 2;
    t.insert(t.find(R"("deviceKey")"), R"("unknown":)" + std::string(levels, '[') + std::string(levels, ']') + ",");
    return t;
  }();
  const Case cases[] = {
      {"bytes out of range", edit([](json::Value& v) { v["events"][1]["payload"]["captured"]["bytes"][2] = 300; }),
       Kind::typeMismatch, "events[1].payload.captured.bytes[2]", "300 does not fit in 0 to 255"},
      {"fraction for an id", edit([](json::Value& v) { v["events"][0]["id"] = 1.5; }), Kind::typeMismatch,
       "events[0].id", "expected an integer, found a number with a fraction"},
      {"id beyond 64 bits", edit([](json::Value& v) { v["events"][0]["id"] = 1.9e19; }), Kind::typeMismatch,
       "events[0].id", "a number beyond 64 bits does not fit in 0 to 18446744073709551615"},
      {"negative endpoint", edit([](json::Value& v) { v["events"][0]["endpointAddress"] = -1; }),
       Kind::typeMismatch, "events[0].endpointAddress", "-1 does not fit in 0 to 255"},
      {"null required", edit([](json::Value& v) { v["events"][0]["deviceLabel"] = nullptr; }), Kind::valueNotFound,
       "events[0].deviceLabel", "a value is required"},
      {"missing key", edit([](json::Value& v) { v["events"][1].erase("source"); }), Kind::keyNotFound, "events[1]",
       "source"},
      {"first missing in reading order", edit([](json::Value& v) {
         v["events"][0].erase("origin");
         v["events"][0].erase("actualLength");
       }),
       Kind::keyNotFound, "events[0]", "actualLength"},
      {"enum case", edit([](json::Value& v) { v["events"][0]["direction"] = "In"; }), Kind::dataCorrupted,
       "events[0].direction", "“In” is not one of the allowed values"},
      {"observed enum", edit([](json::Value& v) { v["events"][0]["status"] = "stalled"; }), Kind::dataCorrupted,
       "events[0].status", "“stalled” is not one of the allowed values"},
      {"role", edit([](json::Value& v) { v["role"] = "Live"; }), Kind::dataCorrupted, "role",
       "“Live” is not one of the allowed values"},
      {"source list", edit([](json::Value& v) { v["sources"] = {"hidManager", 3}; }), Kind::typeMismatch,
       "sources[1]", "expected a string, found an integer"},
      {"date form", edit([](json::Value& v) { v["createdAt"] = "2026-01-01T00:00:00.5Z"; }), Kind::dataCorrupted,
       "createdAt", "Expected date string to be ISO8601-formatted"},
      {"seconds date", edit([](json::Value& v) { v["events"][0]["wallClock"] = 1.5; }), Kind::typeMismatch,
       "events[0].wallClock", "expected a string, found a number with a fraction"},
      {"nanoseconds as text", edit([](json::Value& v) { v["events"][0]["wallClockNanoseconds"] = "5"; }),
       Kind::typeMismatch, "events[0].wallClockNanoseconds", "expected an integer, found a string"},
      {"uuid", edit([](json::Value& v) { v["markers"][0]["id"] = "nope"; }), Kind::dataCorrupted, "markers[0].id",
       "Attempted to decode UUID from invalid UUID string"},
      {"two payload cases", edit([](json::Value& v) { v["events"][0]["payload"]["unavailable"] = json::Value::object(); }),
       Kind::typeMismatch, "events[0].payload", "Invalid number of keys found, expected one"},
      {"no payload case", edit([](json::Value& v) { v["events"][0]["payload"] = {{"other", 1}}; }), Kind::typeMismatch,
       "events[0].payload", "Invalid number of keys found, expected one"},
      {"bytes not an array", edit([](json::Value& v) { v["events"][0]["payload"]["captured"]["bytes"] = "AQI="; }),
       Kind::typeMismatch, "events[0].payload.captured.bytes", "expected an array of byte values, found a string"},
      {"event not an object", edit([](json::Value& v) { v["events"][1] = 5; }), Kind::typeMismatch, "events[1]",
       "expected an object, found an integer"},
      {"device label", edit([](json::Value& v) { v["devices"]["x"] = json::Value::array(); }), Kind::typeMismatch,
       "devices.x", "expected a string, found an array"},
      {"events object", edit([](json::Value& v) { v["events"] = json::Value::object(); }), Kind::typeMismatch,
       "events", "expected an array, found an object"},
      {"top level", "[]", Kind::typeMismatch, "", "expected an object, found an array"},
      {"duplicate field", duplicateInEvent, Kind::dataCorrupted, "events[0].origin", "the key appears more than once"},
      {"duplicate unknown key", duplicateUnknown, Kind::dataCorrupted, "events[0].zz", "the key appears more than once"},
      {"duplicate device", duplicateDevice, Kind::dataCorrupted, "devices.usb:1-2:046d:c52b",
       "the key appears more than once"},
      {"NUL byte", good.substr(0, 10) + "\0"s + good.substr(10), Kind::syntax, "", "it holds a NUL byte at offset 10"},
      {"cut short", good.substr(0, good.size() - 1), Kind::syntax, "", ""},
      {"trailing text", good + "x", Kind::syntax, "", ""},
      {"too deep", tooDeep, Kind::syntax, "", "it is nested more than 512 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = jsonError([&] { CaptureDocument::decode(c.text); });
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.path, c.path);
    if (!c.detail.empty()) {
      EXPECT_EQ(error.detail, c.detail);
    }
  }

  // The nesting limit is the tree parser's.
  EXPECT_EQ(jsonError([&] { json::parse(tooDeep); }).kind, Kind::syntax);
  std::string deepest = good;
  deepest.insert(deepest.find(R"("deviceKey")"), R"("unknown":)" + std::string(json::maxParseDepth - 3, '[') +
                                                     std::string(json::maxParseDepth - 3, ']') + ",");
  EXPECT_NO_THROW(CaptureDocument::decode(deepest));

  // Unknown keys are ignored wherever they stand; optional members may be
  // null; `unavailable` ignores what its object holds.
  const auto lenient = edit([](json::Value& v) {
    v["extra"] = {{"nested", {1, 2, {{"a", nullptr}}}}};
    v["events"][0]["futureField"] = {{"x", 1}};
    v["events"][0]["setup"] = nullptr;
    v["events"][0]["statusCode"] = nullptr;
    v["events"][1]["payload"] = {{"unavailable", {{"why", "gone"}}}, {"note", 1}};
    v["events"][1]["payload"]["unavailable"]["why"] = "gone";
    v["markers"][0]["color"] = "red";
  });
  const auto back = CaptureDocument::decode(lenient);
  EXPECT_FALSE(back.events[0]->setup);
  EXPECT_FALSE(back.events[0]->statusCode);
  EXPECT_EQ(back.events[1]->payload, PayloadState::unavailable());
  EXPECT_EQ(back.markers, doc.markers);
}

// The streaming reader reads a record exactly as the record's tree reader
// does.
TEST(CaptureDocumentTest, ReaderAgreesWithTheRecordsTreeReader) {
  TransferEvent full = transfer(9, -0.5);
  full.setup = SetupPacket{0xC1, 0x7F, 0xA1B2, 0xC3D4, 0xE5F6};
  full.reportID = std::uint8_t{255};
  full.statusCode = std::numeric_limits<std::int64_t>::min();
  full.statusText = "stall \xE2\x9C\x93";
  full.wallClock = Date::fromUnixSeconds(1464495354.807001);
  full.endpointAddress = Observed<std::uint8_t>::notSupported();
  full.transferType = Observed<TransferType>::unavailable();
  full.id = std::numeric_limits<std::uint64_t>::max();
  TransferEvent early = transfer(0, 1e-9);
  early.wallClock = Date{-1.25};  // before 2001: the whole seconds round toward the past
  const auto doc = sampleDocument({full, early});
  const json::Value tree = json::parse(doc.encoded());
  EXPECT_EQ(tree["events"][1]["wallClock"], "2000-12-31T23:59:58Z");
  EXPECT_EQ(tree["events"][1].value("wallClockNanoseconds", 0), 750000000);
  const auto back = CaptureDocument::decode(doc.encoded());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(*back.events[i], TransferEvent::fromJSON(json::In(tree)["events"].at(i)));
    EXPECT_EQ(*back.events[i], *doc.events[i]);
  }
  EXPECT_EQ(back.markers[0], CaptureMarker::fromJSON(json::In(tree)["markers"].at(0)));
}

// The part of a second is one added key: "wallClock" is written as before,
// so a reader that skips the key it does not know reads the document as
// before, and a document written without it reads whole seconds.
TEST(CaptureDocumentTest, PartsOfASecondAreOneKeyBesideTheWholeSeconds) {
  TransferEvent fraction = transfer(1, 0.25);
  fraction.wallClock = Date{486200154.8125};  // 2016-05-29T07:35:54.8125Z
  TransferEvent whole = transfer(2, 0.5);
  whole.wallClock = Date::fromUnixSeconds(1464507355);
  const auto doc = sampleDocument({fraction, whole, transfer(3, 0.75)});
  const std::string text = doc.encoded();
  EXPECT_NE(text.find(R"("wallClock":"2016-05-29T07:35:54Z","wallClockNanoseconds":812500000})"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("wallClockNanoseconds"), text.rfind("wallClockNanoseconds"));  // not written when 0

  const auto ignored = edited(doc, [](json::Value& v) {
    for (auto& e : v["events"]) e.erase("wallClockNanoseconds");
  });
  const auto older = CaptureDocument::decode(ignored);
  ASSERT_EQ(older.events.size(), 3u);
  EXPECT_EQ(older.events[0]->wallClock, Date::fromUnixSeconds(1464507354));
  auto expected = *older.events[0];
  expected.wallClock = fraction.wallClock;
  EXPECT_EQ(expected, *CaptureDocument::decode(text).events[0]);
  EXPECT_EQ(*older.events[1], *doc.events[1]);
  EXPECT_EQ(*older.events[2], *doc.events[2]);

  // Without a wall-clock date, or with it null, the key means nothing.
  const auto orphan = CaptureDocument::decode(edited(doc, [](json::Value& v) {
    v["events"][0]["wallClock"] = nullptr;
    v["events"][2]["wallClockNanoseconds"] = 5;
  }));
  EXPECT_FALSE(orphan.events[0]->wallClock);
  EXPECT_FALSE(orphan.events[2]->wallClock);
}

// A part of a second that is not a whole number of nanoseconds below one
// second is refused saying what it must be, in every form a number takes,
// by the streaming reader and by the record's tree reader alike.
TEST(CaptureDocumentTest, APartOfASecondOutOfRangeSaysWhatItMustBe) {
  TransferEvent e = transfer(1, 0.25);
  e.wallClock = Date{486200154.8125};
  const std::string good = sampleDocument({e}).encoded();
  const std::string written = R"("wallClockNanoseconds":812500000)";
  ASSERT_NE(good.find(written), std::string::npos) << good;
  const auto with = [&](const std::string& value) {
    std::string text = good;
    return text.replace(text.find(written), written.size(), R"("wallClockNanoseconds":)" + value);
  };
  const std::string rule = "it must be a whole number from 0 to 999999999";
  const struct {
    const char* value;
    Kind kind;
    std::string detail;
  } cases[] = {
      {"-1", Kind::dataCorrupted, rule},
      {"1000000000", Kind::dataCorrupted, rule},
      {"18446744073709551615", Kind::dataCorrupted, rule},
      {"-9223372036854775808", Kind::dataCorrupted, rule},
      {"1e30", Kind::dataCorrupted, rule},
      {"0.5", Kind::dataCorrupted, rule},
      {"5e2", Kind::dataCorrupted, rule},
      {"500.0", Kind::dataCorrupted, rule},
      {"-0.0", Kind::dataCorrupted, rule},
      {"\"5\"", Kind::typeMismatch, "expected an integer, found a string"},
      {"true", Kind::typeMismatch, "expected an integer, found a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = with(c.value);
    const json::Value tree = json::parse(text);
    const json::Tree flat = json::parseTree(text);
    for (const json::JSONError& error :
         {jsonError([&] { CaptureDocument::decode(text); }),
          jsonError([&] { TransferEvent::fromJSON(json::In(tree)["events"].at(0)); }),
          jsonError([&] { TransferEvent::fromJSON(json::In(flat)["events"].at(0)); })}) {
      EXPECT_EQ(error.kind, c.kind);
      EXPECT_EQ(error.path, "events[0].wallClockNanoseconds");
      EXPECT_EQ(error.detail, c.detail);
    }
  }
  EXPECT_EQ(jsonError([&] { CaptureDocument::decode(with("-1")); }).message(),
            "The value at “events[0].wallClockNanoseconds” is damaged: it must be a whole number from 0 to 999999999.");
  // Both ends of the range are read.
  for (const char* value : {"0", "999999999"}) {
    const std::string text = with(value);
    EXPECT_NO_THROW(CaptureDocument::decode(text)) << value;
    const json::Value tree = json::parse(text);
    EXPECT_NO_THROW(TransferEvent::fromJSON(json::In(tree)["events"].at(0))) << value;
  }
}

TEST(CaptureDocumentTest, MakeStoreRetainsEverythingInTimeOrder) {
  {
    auto doc = sampleDocument({transfer(1, 3.0), transfer(2, 1.0), transfer(3, 2.0)});
    doc.markers = {CaptureMarker{markerID, 5, "b", ""}, CaptureMarker{documentID, 4, "a", ""}};
    doc.droppedCount = 7;
    const CaptureStore store = doc.makeStore();
    EXPECT_EQ(store.capacity(), 1000);
    ASSERT_EQ(store.count(), 3);
    EXPECT_EQ(store[0].timestamp, 1.0);
    EXPECT_EQ(store[1].timestamp, 2.0);
    EXPECT_EQ(store[2].timestamp, 3.0);
    EXPECT_EQ(store.pointer(0).get(), doc.events[1].get());  // shared with the document
    EXPECT_EQ(store.droppedCount(), 7);
    EXPECT_EQ(store.coarseDrops(2), 7);  // at the time of the document's last transfer
    EXPECT_EQ(store.markers()[0].label, "a");
    // Once for the transfers, once per marker, once for the drops.
    EXPECT_EQ(store.revision(), 4);
  }
  {
    auto doc = sampleDocument();
    doc.markers.clear();
    doc.droppedCount = 3;
    const CaptureStore store = doc.makeStore();
    EXPECT_EQ(store.count(), 0);
    EXPECT_EQ(store.coarseDrops(0), 3);
    EXPECT_EQ(store.revision(), 1);
    doc.droppedCount = 0;
    EXPECT_EQ(doc.makeStore().droppedCount(), 0);
    EXPECT_EQ(doc.makeStore().revision(), 0);
  }
  {
    std::vector<TransferEvent> many;
    for (int i = 0; i < 5000; ++i) many.push_back(transfer(static_cast<std::uint64_t>(i + 1), i * 0.001));
    const CaptureStore store = sampleDocument(std::move(many)).makeStore();
    EXPECT_EQ(store.capacity(), 5000);
    EXPECT_EQ(store.count(), 5000);
    EXPECT_EQ(store.evictedCount(), 0);
  }
}

// Ids are taken as written: repeated, out of order, the largest one, none.
TEST(CaptureDocumentTest, StoreFromADocumentFindsTransfersWhateverTheirIds) {
  constexpr std::uint64_t maxID = std::numeric_limits<std::uint64_t>::max();
  const auto doc = sampleDocument({transfer(50, 0.4), transfer(maxID, 0.1), transfer(7, 0.3), transfer(7, 0.2),
                                   transfer(0, 0.5), transfer(3, 0.05)});
  const auto back = CaptureDocument::decode(doc.encoded());
  const CaptureStore store = back.makeStore();
  ASSERT_EQ(store.count(), 6);
  EXPECT_EQ(store.event(maxID)->timestamp, 0.1);
  EXPECT_EQ(store.event(7)->timestamp, 0.2);  // the first with that id
  EXPECT_EQ(store.event(50)->timestamp, 0.4);
  EXPECT_EQ(store.event(3)->timestamp, 0.05);
  // The transfer without an id was numbered (on a copy: the document is unchanged).
  EXPECT_NE(store[5].id, 0u);
  EXPECT_EQ(store.event(store[5].id)->timestamp, 0.5);
  EXPECT_EQ(back.events[4]->id, 0u);
  EXPECT_NE(store.nextID(), 0u);
  for (std::int64_t i = 0; i < store.count(); ++i) {
    const double t = store[i].timestamp;
    const auto found = store.events(t, t);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].get(), store.pointer(i).get());
  }
}

TEST(CaptureDocumentTest, SavesAndLoadsFilesByStreaming) {
  const auto folder = makePrivateTemporaryFolder("pollwick-capdoc-");
  const auto path = folder / "session.pollwickcapture";
  std::vector<TransferEvent> many;
  for (int i = 0; i < 5000; ++i) many.push_back(transfer(static_cast<std::uint64_t>(i + 1), i * 0.01));
  auto doc = sampleDocument(std::move(many));
  doc.createdAt = Date::fromUnixSeconds(1767225600);
  doc.save(path);
  const Bytes written = readFileLimited(path, 1u << 30);
  EXPECT_EQ(std::string(written.begin(), written.end()), doc.encoded());  // more than one piece of 1 MiB
  EXPECT_EQ(CaptureDocument::load(path), doc);

  // A document that cannot be written leaves the file as it was.
  auto bad = doc;
  bad.markers[0].timestamp = std::nan("");
  EXPECT_THROW(bad.save(path), json::JSONFailure);
  EXPECT_EQ(CaptureDocument::load(path), doc);
  EXPECT_THROW(CaptureDocument::load(folder / "missing"), FileSystemFailure);

  // Read piece by piece: a file cut off in its second piece fails as its
  // text does, and a 4 GiB file whose text stops there (a hole of zeros)
  // fails at the first NUL byte, found without reading the rest.
  const std::string text = doc.encoded();
  const std::string cut = text.substr(0, (std::size_t{3} << 19) + 17);
  writeFileAtomically(path, cut);
  std::string expected;
  try {
    CaptureDocument::decode(cut);
  } catch (const json::JSONFailure& f) {
    expected = f.error.message();
  }
  ASSERT_FALSE(expected.empty());
  try {
    CaptureDocument::load(path);
    ADD_FAILURE() << "a cut document loaded";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error.message(), expected);
  }
  std::filesystem::resize_file(path, std::uintmax_t{4} << 30);
  try {
    CaptureDocument::load(path);
    ADD_FAILURE() << "a document with a hole loaded";
  } catch (const json::JSONFailure& f) {
    EXPECT_EQ(f.error, (json::JSONError{Kind::syntax, "", fmt::format("it holds a NUL byte at offset {}", cut.size())}));
  }
  std::filesystem::remove_all(folder);
}

TEST(CaptureDocumentTest, RoleTableAndConstants) {
  const std::vector<std::pair<CaptureDocument::Role, std::pair<const char*, const char*>>> rows{
      {CaptureDocument::Role::live, {"live", "Live"}},
      {CaptureDocument::Role::baseline, {"baseline", "Baseline"}},
      {CaptureDocument::Role::action, {"action", "Action"}},
      {CaptureDocument::Role::imported, {"imported", "Imported"}},
  };
  std::vector<CaptureDocument::Role> order;
  for (const auto& [role, texts] : rows) {
    EXPECT_EQ(rawValue(role), texts.first);
    EXPECT_EQ(title(role), texts.second);
    EXPECT_EQ(captureRoleFromRaw(texts.first), role);
    order.push_back(role);
  }
  EXPECT_EQ(allCaptureRoles(), order);
  EXPECT_FALSE(captureRoleFromRaw("Live"));
  EXPECT_EQ(CaptureDocument::fileExtension, "pollwickcapture");
  EXPECT_EQ(CaptureDocument::formatTag, "pollwick.capture");
  EXPECT_EQ(CaptureDocument::currentFormatVersion, 1);
}

}  // namespace
}  // namespace pollwick
