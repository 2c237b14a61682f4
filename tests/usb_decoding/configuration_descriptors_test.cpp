#include "pollwick/usb_decoding/configuration_descriptors.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_decoding/other_descriptors.hpp"

#include "decoder_test_support.hpp"

namespace pollwick {
namespace {
namespace configuration_tests {

using namespace DescriptorParser;
using namespace decoder_testing;

// The descriptor at `offset` with every byte from there on available (or
// `length` bytes when given).
template <typename Decode>
ParsedDescriptor decodeAt(Decode decode, const Bytes& bytes, std::int64_t offset = 0,
                          std::optional<std::int64_t> length = std::nullopt) {
  const ByteReader reader(bytes);
  return decode(reader, offset, length.value_or(static_cast<std::int64_t>(bytes.size()) - offset));
}

ParsedDescriptor configuration(const Bytes& bytes, std::optional<bool> superSpeed = std::nullopt,
                               bool isOtherSpeed = false) {
  return decodeConfiguration(ByteReader(bytes), 0, static_cast<std::int64_t>(bytes.size()), isOtherSpeed, superSpeed);
}

ParsedDescriptor interface(const Bytes& bytes) { return decodeAt(&decodeInterface, bytes); }
ParsedDescriptor endpoint(const Bytes& bytes) { return decodeAt(&decodeEndpoint, bytes); }
ParsedDescriptor association(const Bytes& bytes) { return decodeAt(&decodeInterfaceAssociation, bytes); }

// A child placed at `offset` with `length` bytes (only its kind and range
// matter to the structure checks).
ParsedDescriptor placed(ParsedDescriptor d, std::int64_t offset, std::int64_t length) {
  d.offset = offset;
  d.length = length;
  return d;
}

const Bytes plainConfiguration = hexBytes("09 02 20 00 01 01 00 80 32");

TEST(ConfigurationDescriptor, DecodesEveryField) {
  const ParsedDescriptor d = configuration(plainConfiguration);
  EXPECT_EQ(identity(d), "configuration | Configuration Descriptor | USB 2.0 §9.6.3");
  EXPECT_EQ(d.summary, "Configuration 1");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_TRUE(d.children.empty());

  const std::vector<DescriptorField> expected{
      {"bLength", 0, 1, 9, "9", "Size of this descriptor in bytes (9).", "UInt8", {}},
      {"bDescriptorType", 1, 1, 2, "0x02", "Configuration descriptor type.", "UInt8", {}},
      {"wTotalLength", 2, 2, 32, "32", "Total bytes of this configuration and everything under it: 32.", "UInt16 LE",
       {}},
      {"bNumInterfaces", 4, 1, 1, "1", "", "UInt8", {}},
      {"bConfigurationValue", 5, 1, 1, "1", "Value for SET_CONFIGURATION: 1.", "UInt8", {}},
      {"iConfiguration", 6, 1, 0, "0", "No string.", "UInt8", {}},
      {"bmAttributes", 7, 1, 0x80, "0x80", "", "UInt8",
       {{"Reserved (set to 1)", 7, 1, 1, "Set, as required.", true, std::nullopt},
        {"Self-powered", 6, 1, 0, "Bus-powered.", false, std::nullopt},
        {"Remote Wakeup", 5, 1, 0, "No remote wakeup.", false, std::nullopt},
        {"Reserved", 0, 5, 0, "Reserved (reset to 0).", true, std::nullopt}}},
      {"bMaxPower", 8, 1, 0x32, "50",
       "Maximum bus power: 100 mA at USB 2.0 speeds, 400 mA at SuperSpeed.", "UInt8", {}},
  };
  EXPECT_EQ(d.fields, expected);

  EXPECT_EQ(fieldNamed(configuration(plainConfiguration, true), "bMaxPower").meaning,
            "Maximum bus power: 400 mA (8 mA units, SuperSpeed).");
  EXPECT_EQ(fieldNamed(configuration(plainConfiguration, false), "bMaxPower").meaning,
            "Maximum bus power: 100 mA (2 mA units).");

  Bytes otherSpeedBytes = plainConfiguration;
  otherSpeedBytes[1] = 0x07;
  const ParsedDescriptor other = configuration(otherSpeedBytes, std::nullopt, true);
  EXPECT_EQ(identity(other), "otherSpeedConfiguration | Other Speed Configuration Descriptor | USB 2.0 §9.6.4");
  EXPECT_EQ(other.summary, "Configuration 1");
}

TEST(ConfigurationDescriptor, ReservedAttributeBits) {
  struct Row {
    std::uint8_t attributes;
    std::vector<DescriptorIssue> issues;
  };
  const Row rows[] = {
      {0xE0, {}},
      {0x40,
       {{IssueSeverity::warning, "bmAttributes bits 7: reserved, must be 1 but is 0", 7, 1, "USB 2.0 §9.6.3"}}},
      {0xA5,
       {{IssueSeverity::warning, "bmAttributes bits 4…0: reserved, must be 0 but is 101", 7, 1, "USB 2.0 §9.6.3"}}},
      {0x01,
       {{IssueSeverity::warning, "bmAttributes bits 7: reserved, must be 1 but is 0", 7, 1, "USB 2.0 §9.6.3"},
        {IssueSeverity::warning, "bmAttributes bits 4…0: reserved, must be 0 but is 1", 7, 1, "USB 2.0 §9.6.3"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.attributes);
    Bytes bytes = plainConfiguration;
    bytes[7] = row.attributes;
    const ParsedDescriptor d = configuration(bytes);
    EXPECT_EQ(d.issues, row.issues);
  }
  Bytes selfPowered = plainConfiguration;
  selfPowered[7] = 0x40;
  const ParsedDescriptor selfPoweredDescriptor = configuration(selfPowered);
  const auto& bits = fieldNamed(selfPoweredDescriptor, "bmAttributes").bits;
  ASSERT_EQ(bits.size(), 4u);
  EXPECT_EQ(bits[0].meaning, "Not set.");
  EXPECT_EQ(bits[0].violation, "reserved, must be 1 but is 0");
  EXPECT_EQ(bits[1].meaning, "Self-powered.");
  EXPECT_EQ(bits[2].meaning, "No remote wakeup.");
}

TEST(ConfigurationDescriptor, CutShort) {
  // Five bytes available of a descriptor that says it has nine: the fields
  // from bConfigurationValue on are listed as missing, with no bit runs.
  const ParsedDescriptor d = decodeConfiguration(ByteReader(plainConfiguration), 0, 5, false, std::nullopt);
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "wTotalLength", "bNumInterfaces",
                                  "bConfigurationValue", "iConfiguration", "bmAttributes", "bMaxPower"}));
  for (const char* name : {"bConfigurationValue", "iConfiguration", "bmAttributes", "bMaxPower"}) {
    SCOPED_TRACE(name);
    const DescriptorField& f = fieldNamed(d, name);
    EXPECT_TRUE(f.isMissing());
    EXPECT_EQ(f.display, "Missing");
    EXPECT_EQ(f.meaning, "Not present in the data.");
    EXPECT_TRUE(f.bits.empty());
  }
  EXPECT_EQ(d.summary, "Configuration ?");
  EXPECT_TRUE(d.issues.empty());  // the walker reports the truncation

  // bLength 5 says so itself.
  Bytes shortLength = plainConfiguration;
  shortLength[0] = 5;
  EXPECT_EQ(issueMessages(decodeConfiguration(ByteReader(shortLength), 0, 5, false, std::nullopt)),
            Names{"bLength is 5; this descriptor is 9 bytes. Fields after byte 5 are missing."});
}

TEST(ConfigurationDescriptor, ClosingChecksTheTotalLength) {
  // A configuration at offset 4 (after other bytes) with wTotalLength 32.
  Bytes bytes = hexBytes("AA AA AA AA");
  bytes.insert(bytes.end(), plainConfiguration.begin(), plainConfiguration.end());
  bytes.resize(4 + 64, 0);
  const ParsedDescriptor base = decodeConfiguration(ByteReader(bytes), 4, 9, false, std::nullopt);
  const ParsedDescriptor anInterface = interface(hexBytes("09 04 00 00 01 03 00 00 00"));
  const ParsedDescriptor anEndpoint = endpoint(hexBytes("07 05 81 03 08 00 0A"));

  struct Row {
    std::int64_t following;  // bytes of descriptors after the configuration
    std::vector<DescriptorIssue> issues;
  };
  const Row rows[] = {
      {23, {}},
      {14, {{IssueSeverity::error, "wTotalLength is 32 but only 23 bytes are present.", 6, 2, "USB 2.0 §9.6.3"}}},
      {30,
       {{IssueSeverity::warning, "wTotalLength is 32 but 39 bytes of descriptors follow.", 6, 2, "USB 2.0 §9.6.3"}}},
  };
  for (const bool otherSpeed : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.following << (otherSpeed ? " other speed" : ""));
      ParsedDescriptor d = base;
      if (otherSpeed) d.kind = DescriptorKind::otherSpeedConfiguration;
      // An interface, then an endpoint nested in it that ends the span.
      ParsedDescriptor child = placed(anInterface, 13, 9);
      child.children.push_back(placed(anEndpoint, 22, row.following - 9));
      d.children.push_back(child);
      closeConfiguration(d);
      EXPECT_EQ(d.issues, row.issues);
    }
  }

  // A configuration without children spans its own bytes; a missing
  // wTotalLength is not checked.
  ParsedDescriptor alone = base;
  closeConfiguration(alone);
  EXPECT_EQ(issueMessages(alone), (Names{"wTotalLength is 32 but only 9 bytes are present.",
                                         "bNumInterfaces is 1 but 0 interfaces (alternate setting 0) are described."}));
  ParsedDescriptor cut = decodeConfiguration(ByteReader(plainConfiguration), 0, 2, false, std::nullopt);
  closeConfiguration(cut);
  EXPECT_TRUE(cut.issues.empty());
}

TEST(ConfigurationDescriptor, ClosingCountsInterfacesWithAlternateSettingZero) {
  Bytes bytes = plainConfiguration;
  bytes[2] = 9;  // wTotalLength: just the configuration, so only the interface count can differ
  bytes[4] = 2;  // bNumInterfaces
  auto interfaceNumbered = [](std::uint8_t number, std::uint8_t alternate) {
    return placed(interface(Bytes{0x09, 0x04, number, alternate, 0x00, 0x03, 0x00, 0x00, 0x00}), 0, 9);
  };
  struct Row {
    const char* label;
    std::vector<ParsedDescriptor> interfaces;
    Names issues;
  };
  const Row rows[] = {
      {"0, 0 alt 1, 1", {interfaceNumbered(0, 0), interfaceNumbered(0, 1), interfaceNumbered(1, 0)}, {}},
      {"0, 0 alt 1",
       {interfaceNumbered(0, 0), interfaceNumbered(0, 1)},
       {"bNumInterfaces is 2 but 1 interface (alternate setting 0) are described."}},
      {"0 twice", {interfaceNumbered(0, 0), interfaceNumbered(0, 0)},
       {"bNumInterfaces is 2 but 1 interface (alternate setting 0) are described."}},
      {"0, 1, 2",
       {interfaceNumbered(0, 0), interfaceNumbered(1, 0), interfaceNumbered(2, 0)},
       {"bNumInterfaces is 2 but 3 interfaces (alternate setting 0) are described."}},
      // An interface cut before bAlternateSetting is left out.
      {"0, 1 cut",
       {interfaceNumbered(0, 0), placed(decodeAt(&decodeInterface, Bytes{0x09, 0x04, 0x01}), 0, 3)},
       {"bNumInterfaces is 2 but 1 interface (alternate setting 0) are described."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    ParsedDescriptor d = configuration(bytes);
    d.children = row.interfaces;
    closeConfiguration(d);
    EXPECT_EQ(issueMessages(d), row.issues);
    for (const auto& issue : d.issues) {
      EXPECT_EQ(issue.offset, 4);
      EXPECT_EQ(issue.length, 1);
      EXPECT_EQ(issue.severity, IssueSeverity::warning);
      EXPECT_EQ(issue.reference, "USB 2.0 §9.6.3");
    }
  }
}

TEST(InterfaceDescriptor, FieldsAndSummaries) {
  const ParsedDescriptor d = interface(hexBytes("09 04 01 01 02 02 02 01 00"));
  EXPECT_EQ(identity(d), "interface | Interface Descriptor | USB 2.0 §9.6.5");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "bInterfaceNumber", "bAlternateSetting",
                                  "bNumEndpoints", "bInterfaceClass", "bInterfaceSubClass", "bInterfaceProtocol",
                                  "iInterface"}));
  EXPECT_EQ(fieldNamed(d, "bNumEndpoints").meaning, "2 endpoints besides endpoint 0.");
  EXPECT_EQ(fieldNamed(d, "bInterfaceClass").meaning, "Communications (CDC Control).");
  EXPECT_EQ(fieldNamed(d, "bInterfaceClass").display, "0x02");

  struct Row {
    const char* bytes;
    const char* summary;
  };
  const Row rows[] = {
      {"09 04 01 01 02 02 02 01 00",
       "Interface 1 alt 1 · Communications (CDC Control) · CDC Abstract Control Model"},
      {"09 04 00 00 01 FE 01 02 00", "Interface 0 · Application Specific · DFU dfu mode"},
      {"09 04 00 00 01 FE 01 01 00", "Interface 0 · Application Specific · DFU runtime"},
      {"09 04 03 00 00 03 01 01 00", "Interface 3 · HID"},
      {"09 04 02 00 00 02 20 00 00", "Interface 2 · Communications (CDC Control)"},  // unnamed subclass
      {"09 04 00 00 01 FE 01", "Interface 0 · Application Specific"},                 // no protocol
      {"09 04 00 05", "Interface 0 alt 5"},
      {"09 04", "Interface ?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(interface(hexBytes(row.bytes)).summary, row.summary);
  }
  EXPECT_EQ(fieldNamed(interface(hexBytes("09 04 00 00 01 03 00 00 00")), "bNumEndpoints").meaning,
            "1 endpoint besides endpoint 0.");
}

TEST(InterfaceDescriptor, ClosingCountsEndpointChildrenOnly) {
  // Interface at offset 0 with bNumEndpoints 2: an endpoint (its companion
  // nested under it) and a class-specific endpoint descriptor.
  ParsedDescriptor d = interface(hexBytes("09 04 00 00 02 FF 00 00 00"));
  ParsedDescriptor ep = placed(endpoint(hexBytes("07 05 81 02 00 04 00")), 9, 7);
  ep.children.push_back(placed(decodeAt(&decodeSuperSpeedCompanion, hexBytes("06 30 0F 00 00 00")), 16, 6));
  d.children.push_back(ep);
  d.children.push_back(placed(
      decodeAt([](const ByteReader& r, std::int64_t o, std::int64_t n) { return decodeClassSpecific(r, o, n, true); },
               hexBytes("05 25 01 00 00")),
      22, 5));
  closeInterface(d);
  EXPECT_EQ(d.issues, (std::vector<DescriptorIssue>{{IssueSeverity::warning,
                                                     "bNumEndpoints is 2 but 1 endpoint descriptor follow.", 4, 1,
                                                     "USB 2.0 §9.6.5"}}));

  // Matching counts, and none at all, raise nothing; a cut interface is not checked.
  ParsedDescriptor one = interface(hexBytes("09 04 00 00 01 FF 00 00 00"));
  one.children.push_back(ep);
  closeInterface(one);
  EXPECT_TRUE(one.issues.empty());
  ParsedDescriptor none = interface(hexBytes("09 04 00 00 00 FF 00 00 00"));
  closeInterface(none);
  EXPECT_TRUE(none.issues.empty());
  ParsedDescriptor cut = decodeAt(&decodeInterface, hexBytes("09 04 00 00 02"), 0, 4);
  closeInterface(cut);
  EXPECT_TRUE(cut.issues.empty());
  ParsedDescriptor three = interface(hexBytes("09 04 00 00 00 FF 00 00 00"));
  three.children = {ep, ep, ep};
  closeInterface(three);
  EXPECT_EQ(issueMessages(three), Names{"bNumEndpoints is 0 but 3 endpoint descriptors follow."});
}

TEST(InterfaceAssociationDescriptor, FieldsAndSummaries) {
  const ParsedDescriptor d = association(hexBytes("08 0B 00 02 02 02 01 00"));
  EXPECT_EQ(identity(d), "interfaceAssociation | Interface Association Descriptor | USB 3.2 §9.6.4 / IAD ECN");
  EXPECT_TRUE(d.issues.empty());
  EXPECT_EQ(fieldNames(d), (Names{"bLength", "bDescriptorType", "bFirstInterface", "bInterfaceCount",
                                  "bFunctionClass", "bFunctionSubClass", "bFunctionProtocol", "iFunction"}));
  EXPECT_EQ(fieldNamed(d, "bFunctionProtocol").meaning, "Protocol code (defined by the class).");

  struct Row {
    const char* bytes;
    const char* summary;
  };
  const Row rows[] = {
      {"08 0B 00 02 02 02 01 00", "Interfaces 0…1 · Communications (CDC Control)"},
      {"08 0B 02 02 02 02 01 00", "Interfaces 2…3 · Communications (CDC Control)"},
      {"08 0B 00 01 02 02 01 00", "Interfaces 0 · Communications (CDC Control)"},
      {"08 0B 00 00 0E 03 00 00", "Interfaces 0 · Video"},
      {"08 0B FF FF 01 00 00 00", "Interfaces 255…509 · Audio"},
      {"08 0B 00", "Interfaces 0"},
      {"08 0B", "Interfaces ?"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(association(hexBytes(row.bytes)).summary, row.summary);
  }
}

TEST(EndpointDescriptor, InterruptIn) {
  const ParsedDescriptor d = endpoint(hexBytes("07 05 81 03 08 00 0A"));
  EXPECT_EQ(identity(d), "endpoint | Endpoint Descriptor | USB 2.0 §9.6.6");
  EXPECT_EQ(d.summary, "EP 1 IN · Interrupt");
  EXPECT_TRUE(d.issues.empty());

  const std::vector<DescriptorField> expected{
      {"bLength", 0, 1, 7, "7", "Size of this descriptor in bytes (7).", "UInt8", {}},
      {"bDescriptorType", 1, 1, 5, "0x05", "Endpoint descriptor type.", "UInt8", {}},
      {"bEndpointAddress", 2, 1, 0x81, "0x81", "", "UInt8",
       {{"Direction", 7, 1, 1, "IN (device to host).", false, std::nullopt},
        {"Reserved", 4, 3, 0, "Reserved (reset to 0).", true, std::nullopt},
        {"Endpoint Number", 0, 4, 1, "Endpoint 1.", false, std::nullopt}}},
      {"bmAttributes", 3, 1, 3, "0x03", "", "UInt8",
       {{"Transfer Type", 0, 2, 3, "Interrupt.", false, std::nullopt},
        {"Reserved (USB 2.0)", 2, 2, 0, "Reserved for interrupt endpoints.", true, std::nullopt},
        {"Usage Type (USB 3.x)", 4, 2, 0, "Periodic (USB 3.2 only).", false, std::nullopt},
        {"Reserved", 6, 2, 0, "Reserved (reset to 0).", true, std::nullopt}}},
      {"wMaxPacketSize", 4, 2, 8, "8 bytes (0x0008)", "", "UInt16 LE",
       {{"Reserved", 13, 3, 0, "Reserved (reset to 0).", true, std::nullopt},
        {"Additional transactions per microframe", 11, 2, 0, "0 additional (high-speed isochronous / interrupt).",
         false, std::nullopt},
        {"Maximum Packet Size", 0, 11, 8, "8 bytes.", false, std::nullopt}}},
      {"bInterval", 6, 1, 10, "10",
       "Interrupt: 10 ms at full/low speed, or 2^(10-1) microframes at high speed and above.", "UInt8", {}},
  };
  EXPECT_EQ(d.fields, expected);
}

TEST(EndpointDescriptor, AttributeRunsAndIntervalByTransferType) {
  struct Row {
    const char* bytes;
    const char* summary;
    Names runs;  // "name=meaning" of the bmAttributes runs after Transfer Type
    const char* interval;
  };
  const Row rows[] = {
      {"07 05 01 25 00 04 01", "EP 1 OUT · Isochronous",
       {"Synchronization Type=Asynchronous.", "Usage Type=Implicit feedback data endpoint.",
        "Reserved=Reserved (reset to 0)."},
       "Isochronous: service interval 2^(1-1) (micro)frames."},
      {"07 05 83 1D 00 04 04", "EP 3 IN · Isochronous",
       {"Synchronization Type=Synchronous.", "Usage Type=Feedback endpoint.", "Reserved=Reserved (reset to 0)."},
       "Isochronous: service interval 2^(4-1) (micro)frames."},
      {"07 05 02 02 00 02 00", "EP 2 OUT · Bulk",
       {"Reserved=Reserved (reset to 0) for control and bulk endpoints."},
       "Bulk: maximum NAK rate for high-speed OUT endpoints; otherwise ignored."},
      {"07 05 8F 13 40 00 01", "EP 15 IN · Interrupt",
       {"Reserved (USB 2.0)=Reserved for interrupt endpoints.", "Usage Type (USB 3.x)=Notification (USB 3.2 only).",
        "Reserved=Reserved (reset to 0)."},
       "Interrupt: 1 ms at full/low speed, or 2^(1-1) microframes at high speed and above."},
      {"07 05 04 00 40 00 00", "EP 4 OUT · Control",
       {"Reserved=Reserved (reset to 0) for control and bulk endpoints."}, "Polling interval."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    const ParsedDescriptor d = endpoint(hexBytes(row.bytes));
    EXPECT_EQ(d.summary, row.summary);
    EXPECT_TRUE(d.issues.empty()) << ::testing::PrintToString(issueMessages(d));
    Names runs;
    const auto& bits = fieldNamed(d, "bmAttributes").bits;
    for (std::size_t i = 1; i < bits.size(); ++i) runs.push_back(bits[i].name + "=" + bits[i].meaning);
    EXPECT_EQ(runs, row.runs);
    EXPECT_EQ(fieldNamed(d, "bInterval").meaning, row.interval);
  }
  // High-bandwidth packet sizes.
  const ParsedDescriptor reservedValue = endpoint(hexBytes("07 05 81 01 00 1C 01"));
  const auto& sizeBits = fieldNamed(reservedValue, "wMaxPacketSize").bits;
  EXPECT_EQ(sizeBits[1].meaning, "Reserved value.");
  EXPECT_EQ(sizeBits[2].meaning, "1024 bytes.");
  EXPECT_EQ(fieldNamed(endpoint(hexBytes("07 05 81 01 00 14 01")), "wMaxPacketSize").display, "1024 bytes (0x1400)");
  EXPECT_EQ(fieldNamed(endpoint(hexBytes("07 05 81 01 00 14 01")), "wMaxPacketSize").bits[1].meaning,
            "2 additional (high-speed isochronous / interrupt).");
}

TEST(EndpointDescriptor, Checks) {
  struct Row {
    const char* bytes;
    std::vector<DescriptorIssue> issues;
  };
  const std::string ref = "USB 2.0 §9.6.6";
  const Row rows[] = {
      {"07 05 01 01 00 04 00",
       {{IssueSeverity::warning, "bInterval for isochronous endpoints must be 1…16; it is 0.", 6, 1, ref}}},
      {"07 05 01 01 00 04 11",
       {{IssueSeverity::warning, "bInterval for isochronous endpoints must be 1…16; it is 17.", 6, 1, ref}}},
      {"07 05 01 01 00 04 10", {}},
      {"07 05 01 03 00 04 00", {}},  // interrupt: no range check
      {"07 05 00 02 40 00 00",
       {{IssueSeverity::error, "Endpoint 0 must not have an endpoint descriptor.", 2, 1, ref}}},
      {"07 05 02 02 00 22 00",
       {{IssueSeverity::warning, "wMaxPacketSize bits 15…13: reserved, must be 0 but is 1", 4, 2, ref}}},
      {"07 05 02 0E 00 02 00",
       {{IssueSeverity::warning, "bmAttributes bits 7…2: reserved, must be 0 but is 11", 3, 1, ref}}},
      {"07 05 81 CF 08 00 0A",
       {{IssueSeverity::warning, "bmAttributes bits 3…2: reserved, must be 0 but is 11", 3, 1, ref},
        {IssueSeverity::warning, "bmAttributes bits 7…6: reserved, must be 0 but is 11", 3, 1, ref}}},
      // Every check at once, in check order.
      {"07 05 F0 C1 00 E0 00",
       {{IssueSeverity::warning, "bEndpointAddress bits 6…4: reserved, must be 0 but is 111", 2, 1, ref},
        {IssueSeverity::warning, "bmAttributes bits 7…6: reserved, must be 0 but is 11", 3, 1, ref},
        {IssueSeverity::warning, "wMaxPacketSize bits 15…13: reserved, must be 0 but is 111", 4, 2, ref},
        {IssueSeverity::warning, "bInterval for isochronous endpoints must be 1…16; it is 0.", 6, 1, ref},
        {IssueSeverity::error, "Endpoint 0 must not have an endpoint descriptor.", 2, 1, ref}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(endpoint(hexBytes(row.bytes)).issues, row.issues);
  }
  const ParsedDescriptor reservedSize = endpoint(hexBytes("07 05 02 02 00 22 00"));
  const auto& additional = fieldNamed(reservedSize, "wMaxPacketSize").bits[1];
  EXPECT_EQ(additional.value, 0u);
  EXPECT_EQ(fieldNamed(endpoint(hexBytes("07 05 01 01 00 04 00")), "wMaxPacketSize").bits[2].value, 1024u);
}

TEST(EndpointDescriptor, LongerAndShorterThanDefined) {
  // An audio endpoint of nine bytes: the info issue, and only seven decoded.
  const ParsedDescriptor audio = endpoint(hexBytes("09 05 01 09 C0 00 01 00 00"));
  EXPECT_EQ(audio.issues, (std::vector<DescriptorIssue>{{IssueSeverity::info,
                                                         "bLength is 9, longer than the 7 bytes defined; the extra "
                                                         "bytes aren't decoded.",
                                                         0, 1, "USB 2.0 §9.6.6"}}));
  EXPECT_EQ(fieldNames(audio).back(), "bInterval");
  EXPECT_EQ(audio.fields.back().offset, 6);
  EXPECT_EQ(audio.length, 9);

  // Cut after bEndpointAddress: the type is unknown and the interval is plain.
  const ParsedDescriptor cut = decodeAt(&decodeEndpoint, hexBytes("07 05 81 03 08 00 0A"), 0, 3);
  EXPECT_EQ(cut.summary, "EP 1 IN · ?");
  EXPECT_TRUE(fieldNamed(cut, "bmAttributes").isMissing());
  EXPECT_TRUE(fieldNamed(cut, "bInterval").isMissing());
  EXPECT_EQ(decodeAt(&decodeEndpoint, hexBytes("07 05 81 03 08 00 0A"), 0, 2).summary, "Endpoint");

  const ParsedDescriptor tooShort = endpoint(hexBytes("05 05 81 03 08"));
  EXPECT_EQ(issueMessages(tooShort),
            Names{"bLength is 5; this descriptor is 7 bytes. Fields after byte 5 are missing."});
}

TEST(EndpointDescriptor, TransferTypeNames) {
  EXPECT_EQ(transferTypeName(0), "Control");
  EXPECT_EQ(transferTypeName(1), "Isochronous");
  EXPECT_EQ(transferTypeName(0x86), "Bulk");
  EXPECT_EQ(transferTypeName(0xFF), "Interrupt");
}

}  // namespace configuration_tests
}  // namespace
}  // namespace pollwick
