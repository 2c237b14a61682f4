#include "pollwick/usb_decoding/hid.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

#include "decoder_test_support.hpp"

namespace pollwick {
namespace {
namespace hid_tests {

using namespace decoder_testing;

// Two bytes of something else first, so every offset is a buffer offset.
ParsedDescriptor hidDescriptor(const std::string& hex) {
  const Bytes bytes = hexBytes("EE EE " + hex);
  return DescriptorParser::decodeHIDDescriptor(ByteReader(bytes), 2, static_cast<std::int64_t>(bytes.size()) - 2);
}

ParsedDescriptor report(const std::string& hex) {
  const Bytes bytes = hexBytes(hex);
  return HIDReportParser::parse(ByteReader(bytes));
}

// The boot keyboard report descriptor of the HID specification (63 bytes):
// modifier bits, a reserved byte, five LEDs with padding, six key codes.
const char* const bootKeyboard =
    "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02 95 01 75 08 81 01 95 05 75 01 05 08 19 01 "
    "29 05 91 02 95 01 75 03 91 01 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0";

TEST(HIDDescriptor, DecodesItsEntries) {
  const ParsedDescriptor d = hidDescriptor("09 21 11 01 00 01 22 3F 00");
  EXPECT_EQ(identity(d), "hid | HID Descriptor | HID 1.11 §6.2.1");
  EXPECT_EQ(d.summary, "Report descriptor 63 bytes");
  EXPECT_TRUE(d.issues.empty());
  const std::vector<DescriptorField> expected{
      {"bcdHID", 4, 2, 0x0111, "1.11", "HID specification release 1.11.", "BCD", {}},
      {"bCountryCode", 6, 1, 0, "0", "Not localized.", "UInt8", {}},
      {"bNumDescriptors", 7, 1, 1, "1", "", "UInt8", {}},
      {"bDescriptorType[0]", 8, 1, 0x22, "0x22", "HID Report descriptor.", "UInt8", {}},
      {"wDescriptorLength[0]", 9, 2, 63, "63", "63 bytes.", "UInt16 LE", {}},
  };
  EXPECT_EQ(std::vector<DescriptorField>(d.fields.begin() + 2, d.fields.end()), expected);
  EXPECT_EQ(fieldNamed(hidDescriptor("09 21 11 01 21 01 22 3F 00"), "bCountryCode").meaning,
            "Country code 33 (HID 1.11 §6.2.1).");

  // Two entries, the later Report entry wins the summary.
  const ParsedDescriptor two = hidDescriptor("0C 21 11 01 00 02 22 3F 00 22 40 00");
  EXPECT_EQ(two.summary, "Report descriptor 64 bytes");
  EXPECT_EQ(fieldNamed(two, "wDescriptorLength[1]").display, "64");
  EXPECT_EQ(hidDescriptor("09 21 11 01 00 01 23 10 00").summary, "HID");
}

TEST(HIDDescriptor, CountBeyondItsLength) {
  const ParsedDescriptor d = hidDescriptor("09 21 11 01 00 02 22 3F 00");
  EXPECT_EQ(d.fields.size(), 7u);  // only entry 0
  EXPECT_EQ(d.issues, (std::vector<DescriptorIssue>{{IssueSeverity::error,
                                                     "bNumDescriptors is 2 but bLength only has room for 1.", 7, 1,
                                                     "HID 1.11 §6.2.1"}}));

  const ParsedDescriptor six = hidDescriptor("06 21 11 01 00 01");
  EXPECT_EQ(six.fields.size(), 5u);
  EXPECT_EQ(six.summary, "HID");
  EXPECT_EQ(issueMessages(six), (Names{"bLength is 6; at least 9 bytes are required.",
                                       "bNumDescriptors is 1 but bLength only has room for 0."}));
  EXPECT_EQ(six.issues[0].offset, 2);
  EXPECT_EQ(six.issues[1].offset, 7);
}

TEST(HIDReport, NestsCollectionsAndNamesUsages) {
  const ParsedDescriptor whole = report("05 01 09 02 A1 01 09 01 A1 00 05 09 19 01 29 03 C0 C0");
  EXPECT_EQ(identity(whole), "hidReport | HID Report Descriptor | HID 1.11 §6.2.2");
  EXPECT_EQ(whole.summary, "18 bytes");
  EXPECT_EQ(whole.offset, 0);
  EXPECT_EQ(whole.length, 18);
  EXPECT_TRUE(whole.fields.empty());
  EXPECT_TRUE(whole.subtreeIssues().empty());
  EXPECT_EQ(outline(whole),
            "Usage Page (Generic Desktop (0x01)) [0+2]\n"
            "Usage (Mouse (0x02)) [2+2]\n"
            "Collection (Application) [4+14]\n"
            "  Usage (Pointer (0x01)) [6+2]\n"
            "  Collection (Physical) [8+9]\n"
            "    Usage Page (Button (0x09)) [10+2]\n"
            "    Usage Minimum (Button 1) [12+2]\n"
            "    Usage Maximum (Button 3) [14+2]\n"
            "    End Collection [16+1]\n"
            "  End Collection [17+1]\n");

  const ParsedDescriptor& usagePage = whole.children[0];
  EXPECT_EQ(identity(usagePage), "hidReport | Usage Page | HID 1.11 §6.2.2");
  const std::vector<DescriptorField> fields{
      {"Prefix",
       0,
       1,
       0x05,
       "0x05",
       "",
       "UInt8",
       {{"bTag", 4, 4, 0, "Tag 0.", false, std::nullopt},
        {"bType", 2, 2, 1, "Global.", false, std::nullopt},
        {"bSize", 0, 2, 1, "1 data byte.", false, std::nullopt}}},
      {"Data", 1, 1, 1, "Generic Desktop (0x01)", "Usage page for the following usages (HID Usage Tables).", "UInt8",
       {}},
  };
  EXPECT_EQ(usagePage.fields, fields);
  const ParsedDescriptor& end = whole.children[2].children.back();
  EXPECT_EQ(end.name, "End Collection");
  EXPECT_EQ(fieldNames(end), Names{"Prefix"});
  EXPECT_EQ(end.fields[0].bits[2].meaning, "0 data bytes.");
}

TEST(HIDReport, LongItems) {
  const ParsedDescriptor whole = report("FE 04 10 01 02 03 04");
  ASSERT_EQ(whole.children.size(), 1u);
  const ParsedDescriptor& item = whole.children[0];
  EXPECT_EQ(identity(item), "hidReport | Long Item | HID 1.11 §6.2.2.3");
  EXPECT_EQ(item.summary, "Long Item (4 bytes)");
  EXPECT_EQ(item.length, 7);
  const std::vector<DescriptorField> fields{
      {"bPrefix", 0, 1, 0xFE, "0xFE", "Long item.", "UInt8", {}},
      {"bDataSize", 1, 1, 4, "4", "", "UInt8", {}},
      {"bLongItemTag", 2, 1, 0x10, "0x10", "", "UInt8", {}},
      {"data", 3, 4, std::nullopt, "01 02 03 04", "", "bytes", {}},
  };
  EXPECT_EQ(item.fields, fields);
  EXPECT_TRUE(item.issues.empty());

  const ParsedDescriptor cut = report("FE 04 10 01").children.at(0);
  EXPECT_EQ(cut.length, 4);
  EXPECT_EQ(fieldNamed(cut, "data").size, 1);
  EXPECT_EQ(fieldNamed(cut, "data").display, "01");
  EXPECT_EQ(cut.issues, (std::vector<DescriptorIssue>{
                            {IssueSeverity::error, "Long item is truncated.", 0, 4, "HID 1.11 §6.2.2.3"}}));

  const ParsedDescriptor lone = report("FE").children.at(0);
  EXPECT_EQ(fieldNames(lone), (Names{"bPrefix", "bDataSize", "bLongItemTag"}));
  EXPECT_TRUE(fieldNamed(lone, "bDataSize").isMissing());
  EXPECT_TRUE(fieldNamed(lone, "bLongItemTag").isMissing());
  EXPECT_EQ(lone.length, 1);
  EXPECT_EQ(issueMessages(lone), Names{"Long item is truncated."});

  // A declared size whose bytes run out: the data is shown as "Missing".
  const ParsedDescriptor empty = report("FE 02 10").children.at(0);
  EXPECT_EQ(fieldNamed(empty, "data").size, 0);
  EXPECT_EQ(fieldNamed(empty, "data").display, "Missing");
}

TEST(HIDReport, BrokenItems) {
  const ParsedDescriptor lone = report("C0");
  ASSERT_EQ(lone.children.size(), 1u);
  EXPECT_EQ(lone.children[0].summary, "End Collection");
  EXPECT_EQ(lone.children[0].issues,
            (std::vector<DescriptorIssue>{{IssueSeverity::error, "End Collection without a matching Collection.", 0, 1,
                                           "HID 1.11 §6.2.2"}}));

  const ParsedDescriptor open = report("A1 01 09 01");
  EXPECT_EQ(outline(open), "Collection (Application) [0+4]\n  Usage (0x01) [2+2]\n");
  EXPECT_EQ(issueMessages(open.children[0]), Names{"Collection isn't closed by an End Collection."});
  EXPECT_EQ(open.children[0].issues[0].offset, 0);
  EXPECT_EQ(open.children[0].issues[0].length, 1);
  // A collection with nothing after it keeps its own length.
  EXPECT_EQ(outline(report("A1 01")), "Collection (Application) [0+2]\n");

  const ParsedDescriptor cut = report("26 FF");
  ASSERT_EQ(cut.children.size(), 1u);
  const ParsedDescriptor& maximum = cut.children[0];
  EXPECT_EQ(maximum.summary, "Logical Maximum (Missing)");
  EXPECT_EQ(maximum.length, 2);
  EXPECT_EQ(maximum.issues, (std::vector<DescriptorIssue>{{IssueSeverity::error,
                                                           "The item needs 2 data bytes but only 1 remain.", 0, 2,
                                                           "HID 1.11 §6.2.2"}}));
  const DescriptorField& data = fieldNamed(maximum, "Data");
  EXPECT_TRUE(data.isMissing());
  EXPECT_EQ(data.size, 2);
  EXPECT_EQ(data.dataType, "UInt16 LE");
  EXPECT_EQ(issueMessages(report("95").children.at(0)), Names{"The item needs 1 data byte but only 0 remain."});
  // A truncated item ends the walk, wherever it stands.
  EXPECT_EQ(outline(report("A1 01 27 01 02")),
            "Collection (Application) [0+5]\n  Logical Maximum (Missing) [2+3]\n");

  const ParsedDescriptor reserved = report("0C").children.at(0);
  EXPECT_EQ(reserved.name, "Reserved Item (type 3, tag 0)");
  EXPECT_EQ(fieldNames(reserved), Names{"Prefix"});
  EXPECT_EQ(issueMessages(reserved), Names{"Reserved item type."});
  const ParsedDescriptor reservedWithData = report("FF 01 02 03 04").children.at(0);
  EXPECT_EQ(reservedWithData.summary, "Reserved Item (type 3, tag 15) (67305985)");
}

TEST(HIDReport, UsagePageState) {
  // A Usage Page without data sets page 0.
  EXPECT_EQ(outline(report("05 01 04 09 01")),
            "Usage Page (Generic Desktop (0x01)) [0+2]\nUsage Page [2+1]\nUsage (0x01) [3+2]\n");
  // The page outlives the end of a collection.
  EXPECT_EQ(report("A1 01 05 0C C0 09 E2").children.back().summary, "Usage (Mute (0xE2))");
  // Push and Pop save and restore nothing: after the Pop the usage is named
  // with the page set inside, not with the one pushed.
  EXPECT_EQ(report("05 01 A4 05 09 B4 09 01").children.back().summary, "Usage (Button 1)");
  EXPECT_EQ(report("05 01 A4 05 09 B4 09 01").children[1].summary, "Push");
}

TEST(HIDReport, BootKeyboard) {
  const Bytes bytes = hexBytes(bootKeyboard);
  ASSERT_EQ(bytes.size(), 63u);
  const DescriptorAnalysis analysis = DescriptorParser::parse(bytes, DescriptorBufferKind::hidReport);
  EXPECT_TRUE(analysis.allIssues().empty());
  ASSERT_EQ(analysis.descriptors.size(), 1u);
  const ParsedDescriptor& whole = analysis.descriptors[0];
  ASSERT_EQ(whole.children.size(), 3u);
  EXPECT_EQ(whole.children[0].summary, "Usage Page (Generic Desktop (0x01))");
  EXPECT_EQ(whole.children[1].summary, "Usage (Keyboard (0x06))");
  const ParsedDescriptor& application = whole.children[2];
  EXPECT_EQ(application.summary, "Collection (Application)");
  EXPECT_EQ(application.byteRange(), (ByteRange{4, 63}));
  ASSERT_EQ(application.children.size(), 29u);
  EXPECT_EQ(application.children[0].summary, "Usage Page (Keyboard/Keypad (0x07))");
  EXPECT_EQ(application.children[1].summary, "Usage Minimum (0xE0)");
  EXPECT_EQ(application.children[10].summary, "Input (Constant, Array, Absolute)");
  EXPECT_EQ(application.children[13].summary, "Usage Page (LED (0x08))");
  EXPECT_EQ(application.children[16].summary, "Output (Data, Variable, Absolute)");
  EXPECT_EQ(application.children[23].summary, "Logical Maximum (101)");
  EXPECT_EQ(application.children[27].summary, "Input (Data, Array, Absolute)");
  EXPECT_EQ(application.children[28].summary, "End Collection");

  // A hex-view selection maps back to the item and its field.
  const auto location = analysis.fieldAt(21);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->descriptor->summary, "Input (Data, Variable, Absolute)");
  EXPECT_EQ(location->field->name, "Data");

  // The JSON text form reads back equal.
  const json::Value text = json::parse(json::write(analysis.toJSON()));
  EXPECT_EQ(DescriptorAnalysis::fromJSON(json::In(text)), analysis);
}

// 100,000 nested collections: a recursive parser, search, copy, comparison
// or destructor would overflow the default stack, above all under
// AddressSanitizer.
TEST(HIDReport, DeepNestingIsHandledWithoutRecursion) {
  constexpr std::int64_t depth = 100'000;
  Bytes bytes;
  for (std::int64_t i = 0; i < depth; ++i) bytes.insert(bytes.end(), {0xA1, 0x00});
  const Bytes unclosed = bytes;
  bytes.insert(bytes.end(), static_cast<std::size_t>(depth), 0xC0);

  const DescriptorAnalysis analysis = DescriptorParser::parse(bytes, DescriptorBufferKind::hidReport);
  EXPECT_TRUE(analysis.allIssues().empty());
  // Each collection holds the next one and its own End Collection; the
  // innermost holds only its End Collection.
  const ParsedDescriptor* deepest = &analysis.descriptors[0].children[0];
  std::int64_t levels = 1;
  while (deepest->children.size() == 2) {
    deepest = &deepest->children[0];
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(deepest->children.size(), 1u);
  EXPECT_EQ(deepest->offset, 2 * (depth - 1));
  EXPECT_EQ(analysis.descriptors[0].children[0].byteRange(), (ByteRange{0, 3 * depth}));
  EXPECT_EQ(analysis.descriptors[0].coveredRange(), (ByteRange{0, 3 * depth}));
  EXPECT_EQ(analysis.allDescriptors().size(), static_cast<std::size_t>(2 * depth + 1));

  // The innermost collection's data byte, and the outermost End Collection.
  const auto inner = analysis.fieldAt(2 * depth - 1);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->descriptor, deepest);
  EXPECT_EQ(inner->field->name, "Data");
  const auto last = analysis.fieldAt(3 * depth - 1);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->descriptor->summary, "End Collection");
  EXPECT_EQ(last->descriptor->offset, 3 * depth - 1);

  {
    const DescriptorAnalysis copy = analysis;
    EXPECT_EQ(copy, analysis);
  }
  // The JSON text form is refused, naming its limit (shown on 1,000 levels:
  // building the JSON value of 100,000 is slow under the sanitizers, and the
  // model's own tests build such values without recursion).
  const Bytes deepText = Bytes(bytes.begin() + 2 * (depth - 1000), bytes.begin() + 2 * depth + 1000);
  try {
    (void)json::write(DescriptorParser::parse(deepText, DescriptorBufferKind::hidReport).toJSON());
    ADD_FAILURE() << "a tree this deep was written as text";
  } catch (const json::JSONFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("512"), std::string::npos) << failure.what();
  }

  // Without End Collections every collection is closed at the end, inner first.
  const DescriptorAnalysis open = DescriptorParser::parse(unclosed, DescriptorBufferKind::hidReport);
  const auto issues = open.allIssues();
  ASSERT_EQ(issues.size(), static_cast<std::size_t>(depth));
  EXPECT_EQ(issues.front().offset, 0);
  EXPECT_EQ(issues.back().offset, 2 * (depth - 1));
  EXPECT_EQ(open.descriptors[0].children[0].length, 2 * depth);
}

TEST(HIDReport, EmptyBuffer) {
  const ParsedDescriptor whole = report("");
  EXPECT_EQ(whole.summary, "0 bytes");
  EXPECT_EQ(whole.length, 0);
  EXPECT_TRUE(whole.children.empty());
}

}  // namespace hid_tests
}  // namespace
}  // namespace pollwick
