#include "pollwick/usb_decoding/descriptor_parser.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

#include "decoder_test_support.hpp"

namespace pollwick {
namespace {
namespace descriptor_parser_tests {

using namespace decoder_testing;
using DescriptorParser::parse;
using Kind = DescriptorBufferKind;

// The tree as one line per descriptor: two spaces per level, the kind and
// the offset ("interface@9").
std::string kinds(const std::vector<ParsedDescriptor>& list, int depth = 0) {
  std::string out;
  for (const auto& d : list) {
    out += std::string(static_cast<std::size_t>(depth) * 2, ' ') + std::string(rawValue(d.kind)) + "@" +
           std::to_string(d.offset) + "\n";
    out += kinds(d.children, depth + 1);
  }
  return out;
}

DescriptorAnalysis parseHex(const std::string& hex, Kind kind, std::optional<bool> superSpeed = std::nullopt,
                            std::optional<std::int64_t> stringIndex = std::nullopt) {
  return parse(hexBytes(hex), kind, superSpeed, stringIndex);
}

std::vector<std::string> allMessages(const DescriptorAnalysis& a) {
  std::vector<std::string> out;
  for (const auto& i : a.allIssues()) out.push_back(i.message);
  return out;
}

const std::string device = "12 01 00 02 00 00 00 40 34 12 78 56 00 01 01 02 03 01";

TEST(DescriptorBufferKind, NamesTitlesAndJSON) {
  const std::vector<std::pair<std::string, std::string>> expected{
      {"auto", "Detect"},
      {"device", "Device Descriptor"},
      {"configuration", "Configuration Descriptor Set"},
      {"bos", "BOS Descriptor Set"},
      {"string", "String Descriptor"},
      {"hidReport", "HID Report Descriptor"},
  };
  std::vector<std::pair<std::string, std::string>> actual;
  for (Kind k : allDescriptorBufferKinds()) {
    actual.emplace_back(rawValue(k), title(k));
    const json::Value encoded = toJSON(k);
    EXPECT_EQ(readDescriptorBufferKind(json::In(encoded)), k);
  }
  EXPECT_EQ(actual, expected);
  EXPECT_EQ(descriptorBufferKindFromRaw("hidReport"), Kind::hidReport);
  EXPECT_FALSE(descriptorBufferKindFromRaw("Auto"));
  const json::Value wrongCase = json::parse(R"("Auto")");
  EXPECT_THROW((void)readDescriptorBufferKind(json::In(wrongCase)), json::JSONFailure);
}

TEST(DescriptorParser, EmptyAndTooShortBuffers) {
  for (Kind k : allDescriptorBufferKinds()) {
    SCOPED_TRACE(std::string(rawValue(k)));
    const DescriptorAnalysis a = parse(Bytes{}, k);
    EXPECT_TRUE(a.descriptors.empty());
    EXPECT_EQ(a.issues, (std::vector<DescriptorIssue>{{IssueSeverity::error, "No data.", 0, 0, "USB 2.0 §9.6"}}));
  }

  const DescriptorIssue oneByte{IssueSeverity::error,
                                "A descriptor needs at least 2 bytes (bLength, bDescriptorType); found 1 at offset 0.",
                                0, 1, "USB 2.0 §9.6"};
  EXPECT_EQ(parseHex("12", Kind::auto_).issues, std::vector<DescriptorIssue>{oneByte});
  const DescriptorAnalysis asDevice = parseHex("12", Kind::device);
  EXPECT_EQ(asDevice.bytes, Bytes{0x12});
  EXPECT_TRUE(asDevice.descriptors.empty());
  EXPECT_EQ(asDevice.issues,
            (std::vector<DescriptorIssue>{
                oneByte,
                {IssueSeverity::error, "The data doesn't start with a device descriptor (bDescriptorType 0x01).", 0, 1,
                 "USB 2.0 §9.6"}}));
  // bLength 1 with more bytes after it: found 1, the issue covers the rest.
  const DescriptorAnalysis lengthOne = parseHex(device + " 01 05 07", Kind::device);
  ASSERT_EQ(lengthOne.issues.size(), 1u);
  EXPECT_EQ(lengthOne.issues[0].message,
            "A descriptor needs at least 2 bytes (bLength, bDescriptorType); found 1 at offset 18.");
  EXPECT_EQ(lengthOne.issues[0].byteRange(), (ByteRange{18, 21}));

  const DescriptorIssue zero{IssueSeverity::error, "bLength is 0 at offset 0; the rest of the data can't be walked.", 0,
                             3, "USB 2.0 §9.6"};
  EXPECT_EQ(parseHex("00 02 09", Kind::configuration).issues, std::vector<DescriptorIssue>{zero});
  EXPECT_EQ(allMessages(parseHex("00 02 09", Kind::device)),
            (Names{zero.message, "The data doesn't start with a device descriptor (bDescriptorType 0x01)."}));
  // A lone zero byte is a zero bLength, not a missing type byte.
  EXPECT_EQ(allMessages(parseHex("00", Kind::auto_)),
            Names{"bLength is 0 at offset 0; the rest of the data can't be walked."});
  // A missing type byte after a larger bLength: found is the one byte left.
  EXPECT_EQ(allMessages(parseHex(device + " 09", Kind::auto_)),
            Names{"A descriptor needs at least 2 bytes (bLength, bDescriptorType); found 1 at offset 18."});
}

TEST(DescriptorParser, StartChecks) {
  // A configuration where a device descriptor is expected, and the reverse.
  const std::string configuration = "09 02 09 00 00 01 00 80 32";
  EXPECT_EQ(allMessages(parseHex(configuration, Kind::device)),
            Names{"The data doesn't start with a device descriptor (bDescriptorType 0x01)."});
  EXPECT_EQ(parseHex(configuration, Kind::device).issues[0].length, 2);
  EXPECT_EQ(allMessages(parseHex(device, Kind::configuration)),
            Names{"The data doesn't start with a configuration descriptor (bDescriptorType 0x02)."});
  EXPECT_TRUE(parseHex("09 07 09 00 00 01 00 80 32", Kind::configuration).issues.empty());
  EXPECT_TRUE(parseHex(configuration, Kind::bos).issues.empty());
  EXPECT_TRUE(parseHex(device, Kind::auto_).allIssues().empty());
}

// Detection takes a well-formed report descriptor that starts with a global
// item for one; standard descriptors, and item streams that are not whole,
// are walked as descriptors.
TEST(DescriptorParser, DetectionRecognisesReportDescriptors) {
  // A boot keyboard's report descriptor, a vendor one with a long item and a
  // nested collection, and one that starts with a Logical Minimum.
  const std::string keyboard =
      "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01 05 08 19 01 "
      "29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0";
  const std::string vendor = "06 00 FF 09 01 A1 01 A1 02 FE 02 10 AA BB C0 C0";
  const std::string logicalFirst = "15 00 26 FF 00 09 01 A1 01 75 08 95 40 81 02 C0";
  for (const std::string& report : {keyboard, vendor, logicalFirst}) {
    SCOPED_TRACE(report);
    const DescriptorAnalysis a = parseHex(report, Kind::auto_);
    EXPECT_EQ(a.allIssues().size(), 0u);
    ASSERT_EQ(a.descriptors.size(), 1u);
    EXPECT_EQ(a.descriptors[0].name.view(), "HID Report Descriptor");
    EXPECT_EQ(a.descriptors[0], parseHex(report, Kind::hidReport).descriptors[0]);
  }
  const std::string notReports[] = {
      device,
      "09 02 09 00 00 01 00 80 32",            // a configuration
      "04 03 09 04",                            // string descriptor zero
      "05 0F 0C 00 01 07 10 02 06 00 00 00",    // a BOS descriptor set
      "09 01 A1 01 C0",                         // starts with a local item
      "05 01 09 06 A1 01",                      // a collection left open
      "05 01 09 06 C0",                         // a collection closed, none open
      "05 01 09 06 A1 01 81",                   // an item cut short
      "05 01 09 02 A1 01 01 C0",                // a main item HID leaves undefined
      "05 01 0D 00 A1 01 C0",                   // a reserved item type
      "05 01 09 02",                            // no collection at all
  };
  for (const std::string& other : notReports) {
    SCOPED_TRACE(other);
    const DescriptorAnalysis a = parseHex(other, Kind::auto_);
    for (const ParsedDescriptor* d : a.allDescriptors()) EXPECT_NE(d->name.view(), "HID Report Descriptor");
  }

  // Every descriptor of the analysis has an id of its own: the report
  // descriptor and its first item both start at 0.
  const DescriptorAnalysis a = parseHex(keyboard, Kind::auto_);
  std::set<std::string> ids;
  for (const ParsedDescriptor* d : a.allDescriptors()) EXPECT_TRUE(ids.insert(d->id()).second) << d->id();
  EXPECT_EQ(a.descriptors[0].id(), "0-hidReport");
  EXPECT_EQ(a.descriptors[0].children[0].id(), "0-hidReport-item");
}

// USB Audio 1.0 defines its endpoints with 9 bytes (bRefresh and
// bSynchAddress): decoded there; a length no class defines is flagged.
TEST(DescriptorParser, AudioEndpointsHaveNineBytes) {
  const auto configuration = [](const std::string& interfaceCodes, const std::string& endpoint) {
    const std::size_t endpointLength = (endpoint.size() + 1) / 3;
    return fmt::format("09 02 {:02X} 00 01 01 00 80 32 09 04 00 00 01 {} 00 {}", 18 + endpointLength, interfaceCodes,
                       endpoint);
  };
  struct Case {
    const char* what;
    std::string interfaceCodes;  // class, subclass, protocol
    std::string endpoint;
    Names issues;
    bool audioFields;
  };
  const Case cases[] = {
      {"audio 1.0 streaming", "01 02 00", "09 05 82 05 C8 00 04 00 00", {}, true},
      {"audio 1.0 control", "01 01 00", "09 05 83 03 02 00 20 00 00", {}, true},
      {"MIDI streaming", "01 03 00", "09 05 01 02 40 00 00 00 00", {}, true},
      {"audio 1.0, seven bytes", "01 02 00", "07 05 82 05 C8 00 04", {}, false},
      {"audio 2.0", "01 02 20", "09 05 82 05 C8 00 04 00 00",
       {"bLength is 9, longer than the 7 bytes defined; the extra bytes aren't decoded."}, false},
      {"vendor-specific", "FF 00 00", "09 05 82 05 C8 00 04 00 00",
       {"bLength is 9, longer than the 7 bytes defined; the extra bytes aren't decoded."}, false},
      {"audio 1.0, ten bytes", "01 02 00", "0A 05 82 05 C8 00 04 00 00 00",
       {"bLength is 10, longer than the 9 bytes defined; the extra bytes aren't decoded."}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DescriptorAnalysis a = parseHex(configuration(c.interfaceCodes, c.endpoint), Kind::configuration);
    EXPECT_EQ(allMessages(a), c.issues);
    const ParsedDescriptor* endpoint = nullptr;
    for (const ParsedDescriptor* d : a.allDescriptors()) {
      if (d->kind == DescriptorKind::endpoint) endpoint = d;
    }
    ASSERT_NE(endpoint, nullptr);
    EXPECT_EQ(endpoint->fieldValue("bRefresh").has_value(), c.audioFields);
    EXPECT_EQ(endpoint->fieldValue("bSynchAddress").has_value(), c.audioFields);
  }

  // The two fields read as what they say.
  const DescriptorAnalysis synced =
      parseHex(configuration("01 02 00", "09 05 01 05 C8 00 01 00 83"), Kind::configuration);
  const ParsedDescriptor& endpoint = synced.descriptors[0].children[0].children[0];
  EXPECT_EQ(fieldNamed(endpoint, "bSynchAddress").meaning.view(), "Synchronization endpoint: EP 3 IN.");
  EXPECT_EQ(fieldNamed(endpoint, "bRefresh").meaning.view(), "No synchronization feedback.");
  const DescriptorAnalysis feedback =
      parseHex(configuration("01 02 00", "09 05 83 11 03 00 01 05 00"), Kind::configuration);
  EXPECT_EQ(fieldNamed(feedback.descriptors[0].children[0].children[0], "bRefresh").meaning.view(),
            "Synchronization feedback every 2^5 = 32 ms.");
}

TEST(DescriptorParser, TruncatedDescriptor) {
  const DescriptorAnalysis a = parseHex("12 01 00 02 00 00 00 40 34 12", Kind::device);
  EXPECT_TRUE(a.issues.empty());
  ASSERT_EQ(a.descriptors.size(), 1u);
  const ParsedDescriptor& d = a.descriptors[0];
  EXPECT_EQ(d.kind, DescriptorKind::device);
  EXPECT_EQ(d.length, 10);
  EXPECT_FALSE(fieldNamed(d, "idVendor").isMissing());
  EXPECT_TRUE(fieldNamed(d, "idProduct").isMissing());
  EXPECT_TRUE(fieldNamed(d, "bNumConfigurations").isMissing());
  EXPECT_EQ(d.issues.back(), (DescriptorIssue{IssueSeverity::error,
                                              "bLength is 18 but only 10 bytes remain; the descriptor is truncated.", 0,
                                              10, "USB 2.0 §9.6"}));
}

TEST(DescriptorParser, NestsAConfigurationSet) {
  const DescriptorAnalysis a = parseHex(
      "09 02 32 00 02 01 00 80 32  09 04 00 00 01 03 00 00 00  09 21 11 01 00 01 22 3F 00  07 05 81 03 08 00 0A"
      "  09 04 01 00 01 03 00 00 00  07 05 82 03 08 00 0A",
      Kind::configuration);
  EXPECT_EQ(kinds(a.descriptors),
            "configuration@0\n"
            "  interface@9\n"
            "    hid@18\n"
            "    endpoint@27\n"
            "  interface@34\n"
            "    endpoint@43\n");
  EXPECT_TRUE(a.allIssues().empty());
  EXPECT_EQ(a.descriptors[0].children[0].children[0].summary, "Report descriptor 63 bytes");

  // The closing checks of interfaces and configurations run.
  const DescriptorAnalysis wrongCounts = parseHex(
      "09 02 20 00 02 01 00 80 32  09 04 00 00 02 03 00 00 00  07 05 81 03 08 00 0A", Kind::configuration);
  EXPECT_EQ(allMessages(wrongCounts), (Names{"wTotalLength is 32 but only 25 bytes are present.",
                                             "bNumInterfaces is 2 but 1 interface (alternate setting 0) are described.",
                                             "bNumEndpoints is 2 but 1 endpoint descriptor follow."}));

  // An association is a sibling of the interfaces, not their parent.
  EXPECT_EQ(kinds(parseHex("09 02 23 00 02 01 00 80 32  09 04 00 00 00 02 02 01 00  08 0B 00 02 02 02 01 00"
                           "  09 04 01 00 00 0A 00 00 00",
                           Kind::configuration)
                      .descriptors),
            "configuration@0\n"
            "  interface@9\n"
            "  interfaceAssociation@18\n"
            "  interface@26\n");

  // Two configurations, and an interface with no configuration open.
  EXPECT_EQ(kinds(parseHex(device + " 09 02 09 00 00 01 00 80 32 09 02 09 00 00 02 00 80 32", Kind::device)
                      .descriptors),
            "device@0\nconfiguration@18\nconfiguration@27\n");
  EXPECT_EQ(kinds(parseHex("09 04 00 00 01 03 00 00 00 07 05 81 03 08 00 0A", Kind::auto_).descriptors),
            "interface@0\n  endpoint@9\n");
}

TEST(DescriptorParser, NestsCompanionsUnderTheirEndpoint) {
  const std::string head = "09 02 00 00 01 01 00 80 32  09 04 00 00 01 0A 00 00 00  ";
  EXPECT_EQ(kinds(parseHex(head + "07 05 81 02 00 04 00  06 30 00 00 00 00  08 31 00 00 00 00 00 00", Kind::auto_,
                           true)
                      .descriptors),
            "configuration@0\n"
            "  interface@9\n"
            "    endpoint@18\n"
            "      superSpeedEndpointCompanion@25\n"
            "      superSpeedPlusIsochEndpointCompanion@31\n");
  EXPECT_EQ(kinds(parseHex(head + "05 24 00 10 01  06 30 00 00 00 00", Kind::auto_, true).descriptors),
            "configuration@0\n"
            "  interface@9\n"
            "    classSpecificInterface@18\n"
            "    superSpeedEndpointCompanion@23\n");
}

TEST(DescriptorParser, ClassDescriptorsFollowTheOpenInterface) {
  // The reference tells which decoder ran.
  auto childReference = [](const std::string& interfaceCodes, const std::string& descriptor) {
    const DescriptorAnalysis a = parseHex("09 04 00 00 00 " + interfaceCodes + " 00 " + descriptor, Kind::auto_);
    return a.descriptors.at(0).children.at(0).reference;
  };
  const std::string typeTwentyOne = "09 21 0B FF 00 00 04 10 01";
  EXPECT_EQ(childReference("FE 01 01", typeTwentyOne), "DFU 1.1 §4.1.3");
  EXPECT_EQ(childReference("FE 01 02", typeTwentyOne), "DFU 1.1 §4.1.3");
  EXPECT_EQ(childReference("03 00 00", typeTwentyOne), "HID 1.11 §6.2.1");
  EXPECT_EQ(childReference("FE 02 01", typeTwentyOne), "Class specification");
  EXPECT_EQ(parseHex(typeTwentyOne, Kind::auto_).descriptors.at(0).reference, "HID 1.11 §6.2.1");

  const std::string typeTwentyFour = "05 24 00 10 01";
  EXPECT_EQ(childReference("02 02 01", typeTwentyFour), "CDC 1.2 §5.2.3");
  EXPECT_EQ(childReference("0A 00 00", typeTwentyFour), "Class specification");
  EXPECT_EQ(parseHex(typeTwentyFour, Kind::auto_).descriptors.at(0).reference, "Class specification");
  EXPECT_EQ(parseHex("07 25 01 00 00 00 00", Kind::auto_).descriptors.at(0).kind,
            DescriptorKind::classSpecificEndpoint);
}

// Type 0x21 is shared: HID, DFU, smart-card readers (CCID) and vendor
// classes all use it. Whole configuration sets as a device sends them.
TEST(DescriptorParser, TypeTwentyOneByInterfaceClass) {
  // A configuration holding one interface of the given codes (no endpoints)
  // followed by `body`, with wTotalLength and bNumInterfaces to match.
  auto configuration = [](const std::string& codes, const std::string& body) {
    Bytes rest = hexBytes(codes.empty() ? body : "09 04 00 00 00 " + codes + " 00 " + body);
    Bytes bytes = hexBytes("09 02 00 00 00 01 00 80 32");
    bytes[2] = static_cast<std::uint8_t>(bytes.size() + rest.size());
    bytes[4] = codes.empty() ? 0 : 1;
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return parse(bytes, Kind::configuration, std::nullopt, std::nullopt);
  };
  const std::string gamePad =
      "11 21 00 01 01 25 81 14 00 00 00 00 13 01 08 00 00  09 21 00 01 01 22 84 07 00";
  std::string ccid = "36 21 10 01 00 07 03 00 00 00 A0 0F 00 00 A0 0F 00 00 00 00 2A 00 00 00 00 00 00 00";
  for (int i = 0; i < 26; ++i) ccid += " 00";
  const std::string hid = "09 21 11 01 00 01 22 3F 00";
  const std::string dfu = "09 21 0B FF 00 00 04 10 01";

  struct Case {
    std::string label, codes, body, outline;
    std::vector<std::string> summaries;
  };
  const std::vector<Case> cases{
      {"HID interface", "03 00 00", hid, "hid | HID Descriptor | HID 1.11 §6.2.1", {}},
      {"vendor game pad", "FF 5D 01", gamePad,
       "classSpecificInterface | Class-Specific Interface Descriptor | Class specification",
       {"Type 0x21", "Type 0x21"}},
      {"smart-card reader", "0B 00 00", ccid,
       "classSpecificInterface | Class-Specific Interface Descriptor | Class specification", {"Type 0x21"}},
      {"DFU interface", "FE 01 02", dfu,
       "classSpecificInterface | DFU Functional Descriptor | DFU 1.1 §4.1.3", {}},
      {"no interface open", "", hid, "hid | HID Descriptor | HID 1.11 §6.2.1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const DescriptorAnalysis a = configuration(c.codes, c.body);
    EXPECT_EQ(allMessages(a), std::vector<std::string>{});
    const ParsedDescriptor& config = a.descriptors.at(0);
    const std::vector<ParsedDescriptor>& found = c.codes.empty() ? config.children : config.children.at(0).children;
    ASSERT_FALSE(found.empty());
    std::vector<std::string> summaries;
    for (const auto& d : found) {
      EXPECT_EQ(identity(d), c.outline);
      if (d.kind == DescriptorKind::classSpecificInterface && d.reference == "Class specification") {
        summaries.push_back(d.summary);
      }
    }
    EXPECT_EQ(summaries, c.summaries);
  }

  // The vendor descriptor is shown whole as raw bytes, without a subtype.
  const ParsedDescriptor pad = configuration("FF 5D 01", gamePad).descriptors.at(0).children.at(0).children.at(0);
  EXPECT_EQ(fieldNames(pad), (Names{"bLength", "bDescriptorType", "Class-Specific Data"}));
  EXPECT_EQ(fieldNamed(pad, "Class-Specific Data").display, "00 01 01 25 81 14 00 00 00 00 13 01 08 00 00");
}

TEST(DescriptorParser, BOSChecks) {
  const std::string capability = "07 10 02 02 00 00 00";
  auto bosIssues = [&](const std::string& total) {
    const DescriptorAnalysis a = parseHex("05 0F " + total + " 02 " + capability, Kind::bos);
    EXPECT_EQ(kinds(a.descriptors), "bos@0\n  deviceCapability@5\n");
    return a.descriptors.at(0).issues;
  };
  const DescriptorIssue count{IssueSeverity::warning, "bNumDeviceCaps is 2 but 1 capability descriptor follow.", 4, 1,
                              "USB 3.2 §9.6.2"};
  EXPECT_EQ(bosIssues("0C 00"), std::vector<DescriptorIssue>{count});
  EXPECT_EQ(bosIssues("0F 00"),
            (std::vector<DescriptorIssue>{
                count,
                {IssueSeverity::error, "wTotalLength is 15 but 12 bytes are present.", 2, 2, "USB 3.2 §9.6.2"}}));
  EXPECT_EQ(bosIssues("0A 00"),
            (std::vector<DescriptorIssue>{
                count,
                {IssueSeverity::warning, "wTotalLength is 10 but 12 bytes are present.", 2, 2, "USB 3.2 §9.6.2"}}));
  EXPECT_EQ(allMessages(parseHex("05 0F 05 00 01", Kind::bos)),
            Names{"bNumDeviceCaps is 1 but 0 capability descriptors follow."});

  // Anything but a capability closes the BOS; an interface leaves it open
  // until the next descriptor is placed.
  EXPECT_EQ(kinds(parseHex("05 0F 0C 00 01 " + capability + " " + device, Kind::auto_).descriptors),
            "bos@0\n  deviceCapability@5\ndevice@12\n");
  EXPECT_EQ(kinds(parseHex("05 0F 0C 00 01 " + capability + " 09 04 00 00 01 03 00 00 00 07 05 81 03 08 00 0A",
                           Kind::auto_)
                      .descriptors),
            "bos@0\n  deviceCapability@5\ninterface@12\n  endpoint@21\n");
  EXPECT_EQ(kinds(parseHex("05 0F 05 00 00 09 02 09 00 00 01 00 80 32", Kind::auto_).descriptors),
            "bos@0\nconfiguration@5\n");
}

TEST(DescriptorParser, StringDescriptorsReadAsLanguagesOrText) {
  auto kindOf = [](const std::string& hex, Kind kind, std::optional<std::int64_t> index = std::nullopt) {
    const DescriptorAnalysis a = parseHex(hex, kind, std::nullopt, index);
    return a.descriptors.back().kind;
  };
  EXPECT_EQ(kindOf("04 03 09 04", Kind::auto_), DescriptorKind::stringLanguages);
  EXPECT_EQ(kindOf("06 03 09 04 07 04", Kind::string), DescriptorKind::stringLanguages);
  EXPECT_EQ(kindOf(device + " 04 03 09 04", Kind::auto_), DescriptorKind::string);
  EXPECT_EQ(kindOf("06 03 41 00 42 00", Kind::auto_), DescriptorKind::string);
  EXPECT_EQ(kindOf("04 03 00 04", Kind::auto_), DescriptorKind::string);   // primary language 0
  EXPECT_EQ(kindOf("04 03 90 04", Kind::auto_), DescriptorKind::string);   // primary language 0x90
  EXPECT_EQ(kindOf("04 03 09 20", Kind::auto_), DescriptorKind::string);   // above 0x1FFF
  EXPECT_EQ(kindOf("05 03 09 04 00", Kind::auto_), DescriptorKind::string);  // odd length
  EXPECT_EQ(kindOf("06 03 41 00 42 00", Kind::string, 0), DescriptorKind::stringLanguages);
  EXPECT_EQ(kindOf("04 03 09 04", Kind::string, 1), DescriptorKind::string);
  // The index counts only for buffers of kind string.
  EXPECT_EQ(kindOf("04 03 09 04", Kind::auto_, 1), DescriptorKind::stringLanguages);
  EXPECT_EQ(parseHex("06 03 41 00 42 00", Kind::string).descriptors.at(0).summary, "\"AB\"");
}

TEST(DescriptorParser, WalkLimitAndStart) {
  // Exactly at a boundary: no walk issue.
  EXPECT_TRUE(parseHex(device + " 02 FF", Kind::auto_).issues.empty());

  Bytes many;
  for (int i = 0; i < 100'001; ++i) many.insert(many.end(), {0x02, 0xFF});
  const DescriptorAnalysis a = parse(many, Kind::auto_);
  EXPECT_EQ(a.descriptors.size(), 100'000u);
  EXPECT_TRUE(a.issues.empty());
  EXPECT_EQ(a.bytes.size(), many.size());

  const Bytes bytes = hexBytes(device + " 09 04 00 00 00 03 00 00 00");
  const DescriptorParser::WalkResult fromInterface = DescriptorParser::walk(bytes, 18, std::nullopt, std::nullopt);
  EXPECT_EQ(kinds(fromInterface.descriptors), "interface@18\n");
  EXPECT_TRUE(DescriptorParser::walk(bytes, 27, std::nullopt, std::nullopt).descriptors.empty());
}

TEST(DescriptorParser, SuperSpeedReachesTheConfigurationDecoder) {
  const std::string configuration = "09 02 09 00 00 01 00 80 32";
  EXPECT_EQ(fieldNamed(parseHex(configuration, Kind::configuration, true).descriptors.at(0), "bMaxPower").meaning,
            "Maximum bus power: 400 mA (8 mA units, SuperSpeed).");
  EXPECT_EQ(fieldNamed(parseHex(configuration, Kind::configuration, false).descriptors.at(0), "bMaxPower").meaning,
            "Maximum bus power: 100 mA (2 mA units).");
}

}  // namespace descriptor_parser_tests
}  // namespace
}  // namespace pollwick
