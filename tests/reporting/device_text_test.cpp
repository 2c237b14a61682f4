// The plain-text device exports: detail block, device report, device list
// CSV, topology tree and descriptor dump, against whole expected texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../usb_devices/usb_device_builders.hpp"
#include "comma_locale.hpp"
#include "pollwick/reporting/device_export.hpp"
#include "pollwick/reporting/device_text.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"

namespace pollwick::device_text_test {

namespace E = Exporters;

// The builders' vendor device with a second interface in front, a missing
// serial number, a power capability that does not apply and some of the
// power attributes sysfs publishes (autosuspend_delay_ms and
// active_duration left out).
USBDevice sampleDevice() {
  USBDevice d = testing::vendorDevice();
  d.serialNumber = Observed<std::string>::unavailable();
  d.releaseNumber = std::uint16_t{0x1211};
  d.power.sinkCapability = Observed<std::int64_t>::notSupported();
  d.sysfsPower.maxPower = 100;
  d.sysfsPower.control = "auto";
  d.sysfsPower.runtimeStatus = "active";
  d.drivers = {{"usb", std::nullopt}};
  USBInterfaceInfo hid = testing::usbInterface(0, std::uint8_t{3});
  hid.alternateSetting = std::uint8_t{0};
  hid.drivers = {{"usbhid", std::nullopt}, {"hid-generic", std::string("org.kernel.hid")}};
  USBInterfaceInfo vendor = d.interfaces[0];
  vendor.number = std::uint8_t{2};
  vendor.alternateSetting = std::uint8_t{1};
  vendor.drivers.clear();
  d.interfaces = {hid, vendor};
  d.firstSeen = Date::fromUnixSeconds(1797400000.75);
  return d;
}

constexpr const char* sampleBlock =
    "Widget\n"
    "======\n"
    "Vendor ID                 0x1209\n"
    "Product ID                0x0001\n"
    "Manufacturer              Quillory\n"
    "Product                   Widget\n"
    "Serial Number             Unavailable\n"
    "Device Release (bcdDevice) 12.11\n"
    "USB Version (bcdUSB)      2.00\n"
    "Device Class              0x00 Defined at Interface level\n"
    "Device Subclass           0x00\n"
    "Device Protocol           0x00\n"
    "Speed                     Full Speed (12 Mb/s nominal)\n"
    // Where it sits as Linux names it (its location ID encodes the path).
    "Port Path                 1-1\n"
    "Bus                       001\n"
    "Registry Class            usb_device\n"
    "Configuration             1\n"
    "Configurations            1\n"
    // What sysfs publishes of its power, by the attributes' names.
    "bMaxPower                 100 mA (declared)\n"
    "control                   auto\n"
    "runtime_status            active\n"
    "\n"
    "Interface                 0 alt 0\n"
    "  Class                   0x03 HID\n"
    "  Name                    Unavailable\n"
    "  Drivers                 usbhid, hid-generic (org.kernel.hid)\n"
    "\n"
    "Interface                 2 alt 1\n"
    "  Class                   0xFF Vendor Specific\n"
    "  Name                    Vendor\n"
    "  Drivers                 None\n";

TEST(DeviceDetailText, WholeBlockWithInterfacesAndMissingValues) {
  EXPECT_EQ(E::deviceDetailText(sampleDevice()), sampleBlock);
}

TEST(DeviceDetailText, WithoutInterfacesEndsWithThePowerAttributesAndUnderlinesPerCharacter) {
  USBDevice d = sampleDevice();
  d.interfaces.clear();
  d.product = std::string("Café ü");  // 6 characters, 8 bytes
  d.vendorID = Observed<std::uint16_t>::unavailable();
  const std::string text = E::deviceDetailText(d);
  EXPECT_EQ(text.substr(0, text.find('\n', text.find('\n') + 1) + 1), "Café ü\n======\n");
  EXPECT_NE(text.find("\nVendor ID                 Unavailable\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("Configurations            1\n"
                             "bMaxPower                 100 mA (declared)\n"
                             "control                   auto\n"
                             "runtime_status            active\n"))
      << text;
  // Another system's power properties are never shown, and an attribute
  // sysfs doesn't publish has no line.
  d.sysfsPower = {};
  d.power.allocatedCurrent = std::int64_t{500};
  const std::string bare = E::deviceDetailText(d);
  EXPECT_TRUE(bare.ends_with("Configurations            1\n")) << bare;
  EXPECT_EQ(bare.find("500"), std::string::npos) << bare;
}

// Device text with line breaks, other controls and a bidirectional override
// stays on its line: no value can forge another fact's line.
TEST(DeviceDetailText, DeviceTextCannotForgeALine) {
  USBDevice d = sampleDevice();
  d.product = std::string("Wid\nget");
  d.manufacturer = std::string("Acme\r\nVendor ID                 0xDEAD");
  d.serialNumber = std::string("A\xC2\x85" "B\u2028C\u202E" "D\x01\tE");  // NEL, LS, RLO, SOH, tab
  d.interfaces[0].name = std::string("x\n  Drivers                 evil");
  const std::string text = E::deviceDetailText(d);
  EXPECT_EQ(text.substr(0, text.find("Product ID")),
            "Wid\uFFFDget\n"
            "=======\n"
            "Vendor ID                 0x1209\n");
  EXPECT_NE(text.find("\nManufacturer              Acme\uFFFD\uFFFDVendor ID                 0xDEAD\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nSerial Number             A\uFFFDB\uFFFDC\uFFFDD\uFFFD\uFFFDE\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  Name                    x\uFFFD  Drivers                 evil\n"), std::string::npos)
      << text;
  // The same count of lines as the sample's.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            std::count(sampleBlock, sampleBlock + std::strlen(sampleBlock), '\n'));

  TopologyNode node;
  node.title = "Hub\r\n└─ Fake";
  node.detail = "d\x1b[2J";
  EXPECT_EQ(E::topologyText(std::vector<TopologyNode>{node}), "└─ Hub\uFFFD\uFFFD└─ Fake  [d\uFFFD[2J]\n");
}

TEST(DeviceDetailText, SpeedTextOfEveryCase) {
  const std::vector<std::pair<USBSpeed, std::string>> cases{
      {USBSpeed::low, "Low Speed (1.5 Mb/s nominal)"},
      {USBSpeed::full, "Full Speed (12 Mb/s nominal)"},
      {USBSpeed::high, "High Speed (480 Mb/s nominal)"},
      {USBSpeed::superSpeed, "SuperSpeed (5 Gb/s nominal)"},
      {USBSpeed::superSpeedPlus, "SuperSpeed+ Gen 2 (10 Gb/s nominal)"},
      {USBSpeed::superSpeedPlusBy2, "SuperSpeed+ Gen 2x2 (20 Gb/s nominal)"},
      {USBSpeed::other, "Other (— nominal)"},
  };
  ASSERT_EQ(cases.size(), allUSBSpeeds().size());
  for (const auto& [speed, text] : cases) EXPECT_EQ(E::speedText(speed), text);
}

TEST(DeviceReport, HeaderBlocksSeparatedByABlankLineAndLimitations) {
  const Date at = Date::fromUnixSeconds(1797400000.9);
  const std::string limitations =
      "\nLimitations\n"
      "- Values come from Linux sysfs and udev unless marked otherwise.\n"
      "- \"unavailable\" means Linux didn't report the value; it wasn't estimated.\n"
      "- bcdDevice is the vendor's device release number, not necessarily the firmware version.\n"
      "- firstSeen is when Pollwick first saw the device, not when it was plugged in.\n";
  EXPECT_EQ(E::deviceReport({}, at), "Pollwick device report\nGenerated 2026-12-16T05:46:40Z\n\n" + limitations);
  const std::vector<USBDevice> two{sampleDevice(), sampleDevice()};
  EXPECT_EQ(E::deviceReport(two, at), "Pollwick device report\nGenerated 2026-12-16T05:46:40Z\n\n" +
                                          std::string(sampleBlock) + "\n" + sampleBlock + limitations);
}

TEST(DeviceListCSV, HeaderAndRowWithLineFeedsOnly) {
  const std::string header =
      "Name,Vendor ID,Product ID,Manufacturer,Product,Serial Number,bcdDevice,bcdUSB,Class,Subclass,Protocol,Speed,"
      "Port Path,Bus,Configuration,Interfaces,Drivers,First Seen\n";
  EXPECT_EQ(E::deviceListCSV({}), header);
  USBDevice d = sampleDevice();
  d.speed = USBSpeed::high;
  d.portPath = "3-2.19";
  const std::vector<USBDevice> one{d};
  testing::CommaLocale comma;
  EXPECT_EQ(E::deviceListCSV(one),
            header +
                "Widget,0x1209,0x0001,Quillory,Widget,Unavailable,12.11,2.00,"
                "0x00 Defined at Interface level,0x00,0x00,High Speed,3-2.19,003,1,2,"
                "usb usbhid hid-generic,2026-12-16T05:46:40Z\n");
}

TEST(DeviceListCSV, DeviceTextsAreQuotedAndGuardedAgainstFormulas) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Plain", "Plain"},
      {"Mouse, wireless", "\"Mouse, wireless\""},
      {"Say \"hi\"", "\"Say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"crlf\r\nend", "\"crlf\r\nend\""},
      {"lone\rcr", "\"lone\rcr\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tTab", "'\tTab"},
      {"\rCR", "\"'\rCR\""},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const auto& [cell, field] : cases) EXPECT_EQ(E::deviceCSVField(cell), field) << cell;

  USBDevice d = sampleDevice();
  d.product = std::string("=cmd|' /C calc'!A0");
  d.manufacturer = std::string("ACME, Inc.");
  d.interfaces[0].drivers = {{"-evil", std::nullopt}};
  d.drivers.clear();
  const auto row = E::deviceCSVRow(d);
  EXPECT_EQ(row[0], "=cmd|' /C calc'!A0");  // cells hold the text; the field guards it
  EXPECT_EQ(row[16], "-evil");
  const std::vector<USBDevice> one{d};
  const std::string csv = E::deviceListCSV(one);
  EXPECT_NE(csv.find("\n'=cmd|' /C calc'!A0,0x1209,0x0001,\"ACME, Inc.\",'=cmd|' /C calc'!A0,"), std::string::npos)
      << csv;
  EXPECT_NE(csv.find(",'-evil,"), std::string::npos) << csv;
}

TopologyNode node(std::string title, std::string detail, std::vector<TopologyNode> children = {}) {
  TopologyNode n;
  n.title = std::move(title);
  n.detail = std::move(detail);
  n.children = std::move(children);
  return n;
}

TEST(TopologyText, BranchesPrefixesAndDetails) {
  const std::vector<TopologyNode> roots{
      node("xHCI Host Controller", "Bus 1", {node("USB2.0 Hub", "", {node("Keyboard", "046D:C31C")})}),
      node("EHCI Host Controller", "Bus 2",
           {node("Hub A", "", {node("Left", ""), node("Right", "x")}), node("Mouse", "")}),
  };
  EXPECT_EQ(E::topologyText(roots),
            "├─ xHCI Host Controller  [Bus 1]\n"
            "│  └─ USB2.0 Hub\n"
            "│     └─ Keyboard  [046D:C31C]\n"
            "└─ EHCI Host Controller  [Bus 2]\n"
            "   ├─ Hub A\n"
            "   │  ├─ Left\n"
            "   │  └─ Right  [x]\n"
            "   └─ Mouse\n");
  EXPECT_EQ(E::topologyText({}), "No USB host controllers found in sysfs.\n");
}

ParsedDescriptor descriptor(std::string name, std::string summary, std::int64_t offset, std::int64_t length) {
  ParsedDescriptor p;
  p.name = name;
  p.summary = summary;
  p.offset = offset;
  p.length = length;
  return p;
}

DescriptorField field(std::string name, std::string display, std::string meaning) {
  DescriptorField f;
  f.name = name;
  f.display = display;
  f.meaning = meaning;
  return f;
}

TEST(DescriptorAnalysisText, FieldsIssuesChildrenAndAnalysisIssues) {
  ParsedDescriptor config = descriptor("Configuration Descriptor", "1 interface", 0, 9);
  config.fields = {field("bLength", "9", ""), field("bmAttributesWithAVeryLongName", "0xA0", "Remote Wakeup")};
  config.issues = {{IssueSeverity::warning, "Odd.", 0, 1, "USB 2.0 §9.6.3"}, {IssueSeverity::info, "Note.", 0, 1, ""}};
  ParsedDescriptor interface = descriptor("Interface Descriptor", "HID", 9, 9);
  interface.fields = {field("bInterfaceClass", "0x03", "HID")};
  interface.children = {descriptor("HID Descriptor", "1 report", 18, 9)};
  config.children = {interface};
  DescriptorAnalysis analysis;
  analysis.descriptors = {config};
  analysis.issues = {{IssueSeverity::error, "Buffer ends early.", 27, 0, "USB 2.0 §9.5"}};
  EXPECT_EQ(E::descriptorAnalysisText(analysis),
            "Configuration Descriptor  @0 len 9  1 interface\n"
            "  bLength                9\n"
            "  bmAttributesWithAVeryL 0xA0  — Remote Wakeup\n"
            "  [WARNING] Odd. (USB 2.0 §9.6.3)\n"
            "  [INFO] Note. ()\n"
            "    Interface Descriptor  @9 len 9  HID\n"
            "      bInterfaceClass        0x03  — HID\n"
            "        HID Descriptor  @18 len 9  1 report\n"
            "[ERROR] Buffer ends early.\n");
}

TEST(DescriptorAnalysisText, ParsedDeviceDescriptorDumpsEveryField) {
  const Bytes bytes{0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x6D, 0x04,
                    0x2B, 0xC5, 0x11, 0x12, 0x01, 0x02, 0x00, 0x01};
  const DescriptorAnalysis analysis = DescriptorParser::parse(bytes, DescriptorBufferKind::device);
  ASSERT_FALSE(analysis.descriptors.empty());
  const std::string text = E::descriptorAnalysisText(analysis);
  EXPECT_TRUE(text.starts_with(std::string(analysis.descriptors[0].name) + "  @0 len 18  ")) << text;
  EXPECT_NE(text.find("\n  idVendor               0x046D"), std::string::npos) << text;
}

}  // namespace pollwick::device_text_test
