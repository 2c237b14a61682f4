#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick {
namespace {

constexpr const char* missing = "Missing";
constexpr const char* notPresent = "Not present in the data.";

// A descriptor with one field per byte range given, for tree tests.
ParsedDescriptor node(DescriptorKind kind, std::int64_t offset, std::int64_t length,
                      std::vector<DescriptorField> fields = {}, std::vector<ParsedDescriptor> children = {}) {
  ParsedDescriptor d;
  d.kind = kind;
  d.name = std::string(rawValue(kind));
  d.offset = offset;
  d.length = length;
  d.fields = std::move(fields);
  d.children = std::move(children);
  d.reference = "USB 2.0 §9.6";
  return d;
}

DescriptorField field(std::string name, std::int64_t offset, std::int64_t size) {
  DescriptorField f;
  f.name = std::move(name);
  f.offset = offset;
  f.size = size;
  f.rawValue = 0;
  f.display = "0";
  f.dataType = size == 1 ? "UInt8" : "UInt16 LE";
  return f;
}

DescriptorIssue issue(std::string message) {
  return DescriptorIssue{IssueSeverity::warning, std::move(message), 0, 1, "USB 2.0 §9.6"};
}

DescriptorBuilder builderOver(const Bytes& bytes, std::int64_t length, std::string reference = "USB 2.0 §9.6.5") {
  return DescriptorBuilder(ByteReader(bytes), 0, length, std::move(reference));
}

TEST(BitField, BitsLabel) {
  EXPECT_EQ((BitField{"Remote Wakeup", 5, 1}.bitsLabel()), "5");
  EXPECT_EQ((BitField{"Reserved", 0, 5}.bitsLabel()), "4…0");
  EXPECT_EQ((BitField{"Type", 2, 2}.bitsLabel()), "3…2");
  // Runs read from a document may hold any numbers: the high bit saturates.
  constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ((BitField{"Wide", big, 2}.bitsLabel()), "9223372036854775807…9223372036854775807");
  EXPECT_EQ((BitField{"Odd", 0, small}.bitsLabel()), "-9223372036854775808…0");
  EXPECT_EQ((BitField{"Odd", small, 0}.bitsLabel()), "-9223372036854775808…-9223372036854775808");
  EXPECT_EQ(BitField::extract(0xF3, 4, 4), 0xFu);
  EXPECT_EQ(BitField::extract(0xF3, 0, 2), 3u);
  EXPECT_EQ(BitField::extract(0xFF, 64, 1), 0u);
  EXPECT_EQ(BitField::binaryText(3), "11");
  EXPECT_EQ(BitField::binaryText(0), "0");
}

TEST(DescriptorField, DerivedValues) {
  DescriptorField f = field("bcdUSB", 2, 2);
  EXPECT_EQ(f.id(), "2:bcdUSB");
  EXPECT_EQ(f.byteRange(), (ByteRange{2, 4}));
  EXPECT_FALSE(f.isMissing());
  f.rawValue.reset();
  EXPECT_TRUE(f.isMissing());
  for (const char* type : {"bytes", "UTF-16LE", "UUID"}) {
    f.dataType = type;
    EXPECT_FALSE(f.isMissing()) << type;
  }
  EXPECT_EQ(node(DescriptorKind::interface, 9, 9).id(), "9-interface");
}

TEST(DescriptorKind, NamesRoundTripExactly) {
  ASSERT_EQ(allDescriptorKinds().size(), 19u);
  std::unordered_set<std::string> seen;
  for (DescriptorKind kind : allDescriptorKinds()) {
    const std::string name(rawValue(kind));
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(descriptorKindFromRaw(name), kind);
  }
  EXPECT_EQ(rawValue(DescriptorKind::superSpeedPlusIsochEndpointCompanion), "superSpeedPlusIsochEndpointCompanion");
  EXPECT_EQ(descriptorKindFromRaw("Device"), std::nullopt);
  EXPECT_LT(IssueSeverity::info, IssueSeverity::warning);
  EXPECT_LT(IssueSeverity::warning, IssueSeverity::error);
  EXPECT_EQ(rawValue(IssueSeverity::warning), "warning");
}

// MARK: - Header

TEST(DescriptorBuilderHeader, NoBytesGivesTwoMissingFieldsAndNoIssue) {
  const Bytes bytes{0x12, 0x01};
  auto b = builderOver(bytes, 0);
  b.addHeader(18, false, std::nullopt);
  ASSERT_EQ(b.fields.size(), 2u);
  for (const auto& f : b.fields) {
    EXPECT_EQ(f.display, missing);
    EXPECT_EQ(f.meaning, notPresent);
    EXPECT_EQ(f.dataType, "UInt8");
    EXPECT_FALSE(f.rawValue);
  }
  EXPECT_EQ(b.fields[0].name, "bLength");
  EXPECT_EQ(b.fields[1].name, "bDescriptorType");
  EXPECT_EQ(b.fields[1].offset, 1);
  EXPECT_TRUE(b.issues.empty());
}

TEST(DescriptorBuilderHeader, OneByteChecksBLength) {
  const Bytes bytes{0x12, 0x01};
  auto b = builderOver(bytes, 1, "USB 2.0 §9.6.1");
  b.addHeader(18, false, std::nullopt);
  EXPECT_EQ(b.fields[0].rawValue, 0x12u);
  EXPECT_EQ(b.fields[0].display, "18");
  EXPECT_EQ(b.fields[0].meaning, "Size of this descriptor in bytes (18).");
  EXPECT_TRUE(b.fields[1].isMissing());
  EXPECT_TRUE(b.issues.empty());  // bLength equals the defined length

  // The same descriptor on a buffer that ends after one byte: the reader
  // decides presence too.
  const Bytes shortBytes{0x09};
  auto c = DescriptorBuilder(ByteReader(shortBytes), 0, 5, "USB 2.0 §9.6.1");
  c.addHeader(18, false, std::nullopt);
  EXPECT_TRUE(c.fields[1].isMissing());
  ASSERT_EQ(c.issues.size(), 1u);
  EXPECT_EQ(c.issues[0].message, "bLength is 9; this descriptor is 18 bytes. Fields after byte 9 are missing.");
}

TEST(DescriptorBuilderHeader, BLengthChecks) {
  struct Row {
    std::uint8_t bLength;
    std::int64_t defined;
    bool variable;
    std::optional<std::int64_t> minimum;
    std::optional<IssueSeverity> severity;
    std::string message;
  };
  const Row rows[] = {
      {9, 7, false, 7, IssueSeverity::info,
       "bLength is 9, longer than the 7 bytes defined; the extra bytes aren't decoded."},
      {5, 7, false, 7, IssueSeverity::error,
       "bLength is 5; this descriptor is 7 bytes. Fields after byte 5 are missing."},
      {7, 7, false, 7, std::nullopt, ""},
      {1, 2, true, 2, IssueSeverity::error, "bLength is 1; at least 2 bytes are required."},
      {40, 2, true, 2, std::nullopt, ""},
      {2, 3, true, 3, IssueSeverity::error, "bLength is 2; at least 3 bytes are required."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.bLength));
    Bytes bytes{row.bLength, 0x05};
    bytes.resize(std::max<std::size_t>(row.bLength, 2), 0);
    DescriptorBuilder b(ByteReader(bytes), 0, static_cast<std::int64_t>(bytes.size()), "USB 2.0 §9.6.6");
    b.addHeader(row.defined, row.variable, row.minimum);
    EXPECT_EQ(b.fields[1].display, "0x05");
    EXPECT_EQ(b.fields[1].meaning, "Endpoint descriptor type.");
    if (!row.severity) {
      EXPECT_TRUE(b.issues.empty());
      continue;
    }
    ASSERT_EQ(b.issues.size(), 1u);
    EXPECT_EQ(b.issues[0], (DescriptorIssue{*row.severity, row.message, 0, 1, "USB 2.0 §9.6.6"}));
  }
}

TEST(DescriptorBuilderHeader, IssuesLieAtTheDescriptorOffset) {
  const Bytes bytes{0xAA, 0xAA, 0xAA, 0x05, 0x05, 0, 0, 0};
  DescriptorBuilder b(ByteReader(bytes), 3, 5, "USB 2.0 §9.6.6");
  b.addHeader(7, false, 7);
  EXPECT_EQ(b.fields[0].offset, 3);
  EXPECT_EQ(b.fields[1].offset, 4);
  ASSERT_EQ(b.issues.size(), 1u);
  EXPECT_EQ(b.issues[0].offset, 3);
  EXPECT_EQ(b.issues[0].length, 1);
}

// MARK: - Builder helpers

TEST(DescriptorBuilder, FieldsFollowThePresenceRule) {
  const Bytes bytes{0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x0A};
  DescriptorBuilder b(ByteReader(bytes), 0, 5, "USB 2.0 §9.6.6");
  EXPECT_EQ(b.addField("bEndpointAddress", 2, 1, FieldDisplay::hex, std::string("IN")), 0x81u);
  // Position 4 + 2 bytes is beyond the available 5 bytes even though the
  // buffer holds them.
  EXPECT_EQ(b.addField("wMaxPacketSize", 4, 2, FieldDisplay::decimal, std::string("size")), std::nullopt);
  EXPECT_EQ(b.addField("bInterval", 6, 1, FieldDisplay::decimal, std::string()), std::nullopt);
  ASSERT_EQ(b.fields.size(), 3u);
  EXPECT_EQ(b.fields[0].display, "0x81");
  EXPECT_EQ(b.fields[0].dataType, "UInt8");
  EXPECT_EQ(b.fields[1], (DescriptorField{"wMaxPacketSize", 4, 2, std::nullopt, missing, notPresent, "UInt16 LE", {}}));
  EXPECT_TRUE(b.issues.empty());
  EXPECT_EQ(b.addField("wide", 0, 2, FieldDisplay::hex, std::string()), 0x0507u);
  EXPECT_EQ(b.fields.back().display, "0x0507");

  const auto raw = b.addRawBytes("Data", 2, 3, "Not decoded.");
  ASSERT_TRUE(raw);
  EXPECT_EQ(b.fields.back().display, "81 03 40");
  EXPECT_FALSE(b.fields.back().rawValue);
  EXPECT_FALSE(b.addRawBytes("More", 4, 9, "Not decoded."));
  EXPECT_EQ(b.fields.back().display, missing);
}

TEST(DescriptorBuilder, BitViolationsRaiseWarningsInRunOrder) {
  const Bytes bytes{0x04, 0x24, 0x02, 0x23};
  DescriptorBuilder b(ByteReader(bytes), 0, 4, "CDC 1.2 §5.2.3");
  const auto value = b.addField("bmAttributes", 3, 1, FieldDisplay::hex, std::string());
  ASSERT_TRUE(value);
  std::vector<BitField> runs;
  runs.push_back({"Reserved", 5, 3, BitField::extract(*value, 5, 3), "", true,
                  "reserved, must be 0 but is " + BitField::binaryText(BitField::extract(*value, 5, 3))});
  runs.push_back({"Reserved low", 0, 5, BitField::extract(*value, 0, 5), "", true,
                  "reserved, must be 0 but is " + BitField::binaryText(BitField::extract(*value, 0, 5))});
  runs.push_back({"Fine", 2, 1, 0, "ok", false, std::nullopt});
  b.attachBits(runs);
  EXPECT_EQ(b.fields.back().bits, runs);
  ASSERT_EQ(b.issues.size(), 2u);
  EXPECT_EQ(b.issues[0], (DescriptorIssue{IssueSeverity::warning,
                                          "bmAttributes bits 7…5: reserved, must be 0 but is 1", 3, 1,
                                          "CDC 1.2 §5.2.3"}));
  EXPECT_EQ(b.issues[1].message, "bmAttributes bits 4…0: reserved, must be 0 but is 11");

  // A missing field gets no bits and raises nothing.
  b.addField("bmOther", 9, 1, FieldDisplay::hex, std::string());
  b.attachBits(runs);
  EXPECT_TRUE(b.fields.back().bits.empty());
  EXPECT_EQ(b.issues.size(), 2u);

  b.raise(IssueSeverity::error, "Other rule.", 2, 1, std::string("PSTN 1.2 §5.3.1"));
  EXPECT_EQ(b.issues.back(), (DescriptorIssue{IssueSeverity::error, "Other rule.", 2, 1, "PSTN 1.2 §5.3.1"}));
  const ParsedDescriptor d = b.finish(DescriptorKind::classSpecificInterface, "CDC", "x");
  EXPECT_EQ(d.reference, "CDC 1.2 §5.2.3");
  EXPECT_EQ(d.length, 4);
  EXPECT_EQ(d.issues.size(), 3u);
  EXPECT_TRUE(d.children.empty());
}

TEST(DescriptorBuilder, ClassTripleAndStringIndex) {
  const Bytes bytes{0x09, 0x04, 0x00, 0x00, 0x01, 0x03, 0x01, 0x02, 0x00};
  DescriptorBuilder b(ByteReader(bytes), 0, 9, "USB 2.0 §9.6.5");
  EXPECT_EQ(b.addClassTriple("bInterface", 5), 0x03);
  EXPECT_EQ(b.addStringIndex("iInterface", 8), 0);
  EXPECT_EQ(b.addStringIndex("iOther", 4), 1);
  ASSERT_EQ(b.fields.size(), 5u);
  EXPECT_EQ(b.fields[0].name, "bInterfaceClass");
  EXPECT_EQ(b.fields[0].display, "0x03");
  EXPECT_EQ(b.fields[0].meaning, "HID.");
  EXPECT_EQ(b.fields[1].name, "bInterfaceSubClass");
  EXPECT_EQ(b.fields[1].meaning, "Subclass code (defined by the class).");
  EXPECT_EQ(b.fields[2].name, "bInterfaceProtocol");
  EXPECT_EQ(b.fields[2].display, "0x02");
  EXPECT_EQ(b.fields[2].meaning, "Protocol code (defined by the class).");
  EXPECT_EQ(b.fields[3].meaning, "No string.");
  EXPECT_EQ(b.fields[4].display, "1");
  EXPECT_EQ(b.fields[4].meaning, "String descriptor index 1.");
  // A triple cut short: the class byte present, the rest missing.
  DescriptorBuilder c(ByteReader(bytes), 0, 6, "USB 2.0 §9.6.5");
  EXPECT_EQ(c.addClassTriple("bInterface", 5), 0x03);
  EXPECT_TRUE(c.fields[1].isMissing());
  EXPECT_EQ(c.addClassTriple("bFunction", 6), std::nullopt);
}

// MARK: - Trees

// configuration 0..9 covering interface 9..18 (endpoint 18..25 below it) and
// a second interface 25..34; a device at 40..58 with a gap byte 58..60.
DescriptorAnalysis sampleAnalysis() {
  ParsedDescriptor endpoint = node(DescriptorKind::endpoint, 18, 7, {field("bLength", 18, 1), field("bDescriptorType", 19, 1)});
  endpoint.issues = {issue("endpoint")};
  ParsedDescriptor interface0 = node(DescriptorKind::interface, 9, 9, {field("bLength", 9, 1)}, {endpoint});
  interface0.issues = {issue("interface 0")};
  ParsedDescriptor interface1 = node(DescriptorKind::interface, 25, 9, {field("bLength", 25, 1)});
  ParsedDescriptor configuration =
      node(DescriptorKind::configuration, 0, 9, {field("bLength", 0, 1), field("wTotalLength", 2, 2)},
           {interface0, interface1});
  configuration.issues = {issue("configuration")};
  ParsedDescriptor device = node(DescriptorKind::device, 40, 20, {field("bLength", 40, 1), field("bLength", 41, 1)});
  device.issues = {issue("device")};
  DescriptorAnalysis a;
  a.bytes = Bytes(60, 0);
  a.descriptors = {configuration, device};
  a.issues = {issue("analysis")};
  return a;
}

TEST(DescriptorTree, DerivedValues) {
  const DescriptorAnalysis a = sampleAnalysis();
  const ParsedDescriptor& configuration = a.descriptors[0];
  EXPECT_EQ(configuration.byteRange(), (ByteRange{0, 9}));
  EXPECT_EQ(configuration.coveredRange(), (ByteRange{0, 34}));
  EXPECT_EQ(configuration.children[0].coveredRange(), (ByteRange{9, 25}));
  EXPECT_EQ(configuration.outlineChildren(), &configuration.children);
  EXPECT_EQ(a.descriptors[1].outlineChildren(), nullptr);

  std::vector<std::string> order;
  for (const ParsedDescriptor* d : a.allDescriptors()) order.push_back(d->id());
  EXPECT_EQ(order, (std::vector<std::string>{"0-configuration", "9-interface", "18-endpoint", "25-interface",
                                             "40-device"}));
  std::vector<std::string> messages;
  for (const auto& i : a.allIssues()) messages.push_back(i.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"analysis", "configuration", "interface 0", "endpoint", "device"}));
  EXPECT_EQ(configuration.subtreeIssues().size(), 3u);

  // The first of two fields with the same name.
  ASSERT_NE(a.descriptors[1].field("bLength"), nullptr);
  EXPECT_EQ(a.descriptors[1].field("bLength")->offset, 40);
  EXPECT_EQ(a.descriptors[1].field("blength"), nullptr);
  EXPECT_EQ(configuration.fieldValue("wTotalLength"), 0u);
  EXPECT_EQ(configuration.fieldValue("bNumInterfaces"), std::nullopt);
}

TEST(DescriptorTree, FieldAt) {
  const DescriptorAnalysis a = sampleAnalysis();
  struct Row {
    std::int64_t offset;
    std::optional<std::string> descriptor;
    std::optional<std::string> field;
  };
  const Row rows[] = {
      {18, "18-endpoint", "18:bLength"},    // nested two levels deep
      {19, "18-endpoint", "19:bDescriptorType"},
      {20, "18-endpoint", std::nullopt},    // inside the endpoint, in no field
      {9, "9-interface", "9:bLength"},
      {3, "0-configuration", "2:wTotalLength"},
      {26, "25-interface", std::nullopt},
      {35, std::nullopt, std::nullopt},     // between descriptors
      {41, "40-device", "41:bLength"},
      {60, std::nullopt, std::nullopt},     // past the end of every descriptor
      {-1, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.offset);
    const auto location = a.fieldAt(row.offset);
    ASSERT_EQ(location.has_value(), row.descriptor.has_value());
    if (!location) continue;
    EXPECT_EQ(location->descriptor->id(), *row.descriptor);
    ASSERT_EQ(location->field != nullptr, row.field.has_value());
    if (location->field) {
      EXPECT_EQ(location->field->id(), *row.field);
    }
  }
}

TEST(DescriptorTree, FieldAtPrefersChildrenOutsideTheParentsOwnBytes) {
  // A child may lie beyond its parent's bytes; coveredRange keeps it
  // reachable, and a later sibling is tried when the subtree gives nothing.
  ParsedDescriptor parent = node(DescriptorKind::bos, 0, 5, {}, {node(DescriptorKind::deviceCapability, 10, 3)});
  DescriptorAnalysis a;
  a.descriptors = {parent, node(DescriptorKind::unknown, 7, 2)};
  ASSERT_TRUE(a.fieldAt(11));
  EXPECT_EQ(a.fieldAt(11)->descriptor->id(), "10-deviceCapability");
  ASSERT_TRUE(a.fieldAt(7));
  EXPECT_EQ(a.fieldAt(7)->descriptor->id(), "7-unknown");
}

TEST(DescriptorTree, CopyEqualityAndHash) {
  const DescriptorAnalysis a = sampleAnalysis();
  DescriptorAnalysis b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<DescriptorAnalysis>{}(a), std::hash<DescriptorAnalysis>{}(b));
  b.descriptors[0].children[0].children[0].summary = "changed";
  EXPECT_NE(a, b);
  EXPECT_NE(std::hash<DescriptorAnalysis>{}(a), std::hash<DescriptorAnalysis>{}(b));
  ParsedDescriptor moved = std::move(b.descriptors[0]);
  EXPECT_EQ(moved.children.size(), 2u);
  moved = a.descriptors[1];
  EXPECT_EQ(moved, a.descriptors[1]);
  moved = std::move(b.descriptors[1]);
  EXPECT_EQ(moved.id(), "40-device");
}

// MARK: - JSON

TEST(DescriptorJSON, RoundTrip) {
  DescriptorAnalysis a = sampleAnalysis();
  a.bytes = {0x12, 0x01, 0xFF};
  a.descriptors[0].fields[0].rawValue.reset();
  a.descriptors[0].fields[1].bits = {{"Low", 0, 4, 3, "three", false, std::nullopt},
                                     {"High", 4, 4, 1, "", true, "reserved, must be 0 but is 1"}};
  const nlohmann::json j = a.toJSON();
  EXPECT_FALSE(j["descriptors"][0]["fields"][0].contains("rawValue"));
  EXPECT_TRUE(j["descriptors"][0]["fields"][1].contains("rawValue"));
  EXPECT_FALSE(j["descriptors"][0]["fields"][1]["bits"][0].contains("violation"));
  EXPECT_EQ(j["descriptors"][0]["kind"], "configuration");
  EXPECT_EQ(j["issues"][0]["severity"], "warning");
  EXPECT_EQ(j["bytes"], nlohmann::json::parse("[18, 1, 255]"));
  EXPECT_FALSE(j["descriptors"][0].contains("id"));

  const json::Value parsed = json::parse(json::write(j));
  EXPECT_EQ(DescriptorAnalysis::fromJSON(json::In(parsed)), a);
}

TEST(DescriptorJSON, StrictReading) {
  const nlohmann::json good = sampleAnalysis().toJSON();
  auto expectFailure = [](const nlohmann::json& j, json::JSONError::Kind kind, const std::string& path) {
    try {
      (void)DescriptorAnalysis::fromJSON(json::In(j));
      ADD_FAILURE() << "decoded " << j.dump();
    } catch (const json::JSONFailure& failure) {
      EXPECT_EQ(failure.error.kind, kind);
      EXPECT_EQ(failure.error.path, path);
    }
  };
  nlohmann::json j = good;
  j["descriptors"][0]["kind"] = "Device";
  expectFailure(j, json::JSONError::Kind::dataCorrupted, "descriptors[0].kind");
  j = good;
  j["descriptors"][0]["children"][0]["children"][0]["fields"][0].erase("display");
  expectFailure(j, json::JSONError::Kind::keyNotFound, "descriptors[0].children[0].children[0].fields[0]");
  j = good;
  j["bytes"] = nlohmann::json::parse("[1, 256]");
  expectFailure(j, json::JSONError::Kind::typeMismatch, "bytes[1]");
  j = good;
  j["issues"][0]["severity"] = "Error";
  expectFailure(j, json::JSONError::Kind::dataCorrupted, "issues[0].severity");
  j = good;
  j["descriptors"][0]["children"] = nlohmann::json::object();
  expectFailure(j, json::JSONError::Kind::typeMismatch, "descriptors[0].children");
  j = good;
  j["descriptors"][0]["offset"] = 1.5;
  expectFailure(j, json::JSONError::Kind::typeMismatch, "descriptors[0].offset");

  // "rawValue" and "violation" may be missing or null.
  j = good;
  j["descriptors"][0]["fields"][0]["rawValue"] = nullptr;
  EXPECT_FALSE(DescriptorAnalysis::fromJSON(json::In(j)).descriptors[0].fields[0].rawValue);
}

// MARK: - Deep trees

// A chain of `depth` descriptors, each the only child of the one before.
ParsedDescriptor chain(std::int64_t depth) {
  ParsedDescriptor root = node(DescriptorKind::hidReport, 0, 1, {field("item", 0, 1)});
  root.issues = {issue("root")};
  ParsedDescriptor* last = &root;
  for (std::int64_t i = 1; i < depth; ++i) {
    last->children.push_back(node(DescriptorKind::hidReport, i, 1));
    last = &last->children.back();
  }
  last->issues = {issue("deepest")};
  return root;
}

// A recursive destructor, copy or comparison already overflows the default
// 8 MB stack at 100,000 levels under AddressSanitizer; a million levels (much
// slower) run with POLLWICK_LONG_TESTS=1.
TEST(DescriptorTree, DeepTreeIsHandledWithoutRecursion) {
  const char* longTests = std::getenv("POLLWICK_LONG_TESTS");
  const std::int64_t depth = longTests != nullptr && std::string_view(longTests) == "1" ? 1'000'000 : 100'000;
  DescriptorAnalysis a;
  a.descriptors.push_back(chain(depth));
  
  EXPECT_EQ(a.descriptors[0].coveredRange(), (ByteRange{0, depth}));
  EXPECT_EQ(a.allDescriptors().size(), static_cast<std::size_t>(depth));
  EXPECT_EQ(a.allIssues().size(), 2u);
  EXPECT_EQ(a.allIssues().back().message, "deepest");
  ASSERT_TRUE(a.fieldAt(depth - 1));
  EXPECT_EQ(a.fieldAt(depth - 1)->descriptor->offset, depth - 1);
  EXPECT_EQ(a.fieldAt(0)->field->name, "item");

  {
    DescriptorAnalysis copy = a;
    EXPECT_EQ(copy, a);
    EXPECT_EQ(std::hash<DescriptorAnalysis>{}(copy), std::hash<DescriptorAnalysis>{}(a));
    copy = sampleAnalysis();  // the old deep tree dies by assignment
  }
  {
    const nlohmann::json encoded = a.descriptors[0].toJSON();
    const nlohmann::json* deepest = &encoded;
    std::int64_t levels = 1;
    while (!(*deepest)["children"].empty()) {
      deepest = &(*deepest)["children"][0];
      ++levels;
    }
    EXPECT_EQ(levels, depth);
    EXPECT_EQ((*deepest)["issues"][0]["message"], "deepest");
  }
  a.descriptors.clear();  // destruction of the chain
  SUCCEED();
}

TEST(DescriptorTree, DeepJSONValueDecodesWithoutRecursion) {
  // Text is refused beyond 512 levels by json::parse; a value built in code
  // can be deeper and is still read with an explicit stack. 50000 levels
  // would overflow the stack of a recursive reader.
  const ParsedDescriptor deep = chain(50'000);
  const nlohmann::json encoded = deep.toJSON();
  EXPECT_EQ(ParsedDescriptor::fromJSON(json::In(encoded)), deep);
}

TEST(DescriptorTree, JSONTextHasADepthLimit) {
  // Each descriptor level is two JSON levels (the object and its "children"
  // array) and a bit run sits four levels below its descriptor's object; the
  // text writer refuses values nested more than 512 levels deep, so an
  // analysis whose tree is at most 253 descriptors deep always writes as text.
  auto analysis = [](std::int64_t depth) {
    DescriptorAnalysis a;
    a.descriptors.push_back(chain(depth));
    ParsedDescriptor* deepest = &a.descriptors[0];
    while (!deepest->children.empty()) deepest = &deepest->children[0];
    DescriptorField f = field("bmAttributes", depth - 1, 1);
    f.bits = {{"Low", 0, 1, 0, "", false, std::nullopt}};
    deepest->fields.push_back(f);
    return a;
  };
  const DescriptorAnalysis fits = analysis(253);
  const json::Value fitsText = json::parse(json::write(fits.toJSON()));
  EXPECT_EQ(DescriptorAnalysis::fromJSON(json::In(fitsText)), fits);
  EXPECT_THROW((void)json::write(analysis(254).toJSON()), json::JSONFailure);
}

}  // namespace
}  // namespace pollwick
