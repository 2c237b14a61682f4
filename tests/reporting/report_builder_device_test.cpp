// The device, descriptor and shared parts of the report builders: cells of
// values the registry may not know, depth-first descriptor rows, the summary
// words, and real recordings made into documents the renderers accept.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/executor.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_builder.hpp"
#include "pollwick/reporting/report_renderer.hpp"
#include "pollwick/usb_access_simulator/simulated_usb_bus.hpp"
#include "pollwick/usb_access/usb_backend.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "test_paths.hpp"
#include "umockdev_recording.hpp"

namespace pollwick::report_builder_device_test {

ReportFrame frame(std::vector<std::string> limitations = {}) {
  return {{{"Host", "test"}}, "1.0", std::move(limitations), Date::fromUnixSeconds(1800000000)};
}

const ReportSection& section(const ReportDocument& d, std::string_view title) {
  for (const auto& s : d.sections) {
    if (s.title == title) return s;
  }
  throw std::runtime_error("no section " + std::string(title));
}

std::vector<ReportFact> factsOf(const ReportSection& s) { return std::get<ReportBlock::Facts>(s.blocks.at(0).value).facts; }

std::string factValue(const std::vector<ReportFact>& facts, std::string_view label) {
  for (const auto& f : facts) {
    if (f.label == label) return f.value;
  }
  return "<missing>";
}

TEST(ReportBuilderHexPreview, ShowsTheFirstBytesAndCountsTheRest) {
  Bytes twenty(20);
  for (std::size_t i = 0; i < twenty.size(); ++i) twenty[i] = static_cast<std::uint8_t>(i);
  const struct {
    Bytes bytes;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {{}, 16, ""},
      {{0x01, 0xAB, 0x00}, 16, "01 AB 00"},
      {Bytes(twenty.begin(), twenty.begin() + 16), 16, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F"},
      {twenty, 16, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F \u2026 (20 bytes)"},
      {{0xFF}, 0, " \u2026 (1 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportBuilder::hexPreview(c.bytes, c.limit), c.expected);
}

USBDevice sampleDevice() {
  USBDevice d;
  d.registryClass = "usb_device";
  d.vendorID = std::uint16_t{0x046D};
  d.productID = std::uint16_t{0xC52B};
  d.product = std::string("Receiver");
  d.manufacturer = std::string("Maker");
  d.serialNumber = std::string("SN1");
  d.releaseNumber = std::uint16_t{0x1203};
  d.usbVersion = std::uint16_t{0x0200};
  d.deviceClass = std::uint8_t{0};
  d.maxPacketSize0 = std::uint8_t{8};
  d.numberOfConfigurations = std::uint8_t{1};
  d.currentConfiguration = std::uint8_t{1};
  d.speed = USBSpeed::superSpeedPlusBy2;
  d.locationID = std::uint32_t{0x14200000};
  // The other system's power properties are never shown; sysfs's are.
  d.power.allocatedCurrent = std::int64_t{98};
  d.power.sinkCapability = Observed<std::int64_t>::notSupported();
  d.power.failedRequestedPower = std::int64_t{0};
  d.sysfsPower.maxPower = 98;
  d.sysfsPower.runtimeStatus = "active";
  USBInterfaceInfo hid;
  hid.number = std::uint8_t{0};
  hid.alternateSetting = std::uint8_t{0};
  hid.interfaceClass = std::uint8_t{3};
  hid.interfaceSubClass = std::uint8_t{1};
  hid.interfaceProtocol = std::uint8_t{2};
  hid.name = std::string("Mouse");
  hid.drivers = {{"usbhid", std::nullopt}, {"hid-generic", std::nullopt}};
  USBInterfaceInfo bare;
  bare.number = std::uint8_t{1};
  bare.alternateSetting = std::uint8_t{0};
  bare.interfaceClass = std::uint8_t{0xFF};
  bare.interfaceSubClass = Observed<std::uint8_t>::notSupported();
  d.interfaces = {hid, bare};
  return d;
}

TEST(ReportBuilderDevice, DeviceBlockFactsAndIdentity) {
  const USBDevice d = sampleDevice();
  const ReportDeviceInfo info = ReportBuilder::deviceInfo(d);
  EXPECT_EQ(info, (ReportDeviceInfo{"Receiver", 0x046D, 0xC52B, "12.03", "SN1",
                                    {{"Manufacturer", "Maker"},
                                     {"USB version (bcdUSB)", "2.00"},
                                     {"Speed", "SuperSpeed+ Gen 2x2"},
                                     {"Port Path", "20-2"}}}));

  const ReportDocument doc =
      ReportBuilder::deviceAnalysisReport(d, {"Registry", "sysfs", std::nullopt, ""}, frame({"Own note."}));
  EXPECT_EQ(doc.kind, ReportKind::deviceAnalysis);
  EXPECT_EQ(doc.title, "Device Analysis \u2014 Receiver");
  EXPECT_EQ(doc.summary, "");
  EXPECT_EQ(doc.createdAt, Date::fromUnixSeconds(1800000000));
  EXPECT_EQ(doc.limitations,
            (std::vector<std::string>{
                "Values come from Linux sysfs and udev unless marked otherwise.",
                "\"unavailable\" means Linux didn't report the value; it wasn't estimated.",
                "bcdDevice is the vendor's device release number, not necessarily the firmware version.",
                "firstSeen is when Pollwick first saw the device, not when it was plugged in.", "Own note."}));
  ASSERT_EQ(doc.sections.size(), 3u);
  EXPECT_EQ(factsOf(section(doc, "Identity")),
            (std::vector<ReportFact>{{"Product", "Receiver"},
                                     {"Manufacturer", "Maker"},
                                     {"Device class", "0x00 Defined at Interface level"},
                                     {"bMaxPacketSize0", "8"},
                                     {"Configurations", "1"},
                                     {"Current configuration", "1"},
                                     {"Registry class", "usb_device"}}));
  const ReportTable& interfaces = *section(doc, "Interfaces").blocks.at(0).tableValue();
  EXPECT_EQ(interfaces.title, "Interfaces");
  ASSERT_EQ(interfaces.rows.size(), 2u);
  EXPECT_EQ(interfaces.rows[0][5], "Mouse");
  EXPECT_EQ(interfaces.rows[0][6], "usbhid, hid-generic");
  EXPECT_EQ(interfaces.rows[0][3], "0x01");
  EXPECT_EQ(interfaces.rows[1], (std::vector<std::string>{"1", "0", interfaces.rows[1][2], "Not Supported",
                                                          "Unavailable", "Unavailable", "None"}));
  EXPECT_TRUE(interfaces.rows[1][2].starts_with("0xFF ")) << interfaces.rows[1][2];
  std::vector<ReportFact> sysfs;
  for (const SysfsPowerFact& fact : d.sysfsPowerFacts()) sysfs.push_back({fact.name, fact.value});
  ASSERT_EQ(sysfs.size(), 2u);
  EXPECT_EQ(sysfs[0].label, "bMaxPower");
  EXPECT_EQ(factsOf(section(doc, "Power")), sysfs);
}

TEST(ReportBuilderDevice, MissingValuesLeaveTheBlockOptionalEmpty) {
  for (const auto& missing : {Observed<std::string>::unavailable(), Observed<std::string>::notSupported()}) {
    USBDevice d;  // everything unavailable
    d.serialNumber = missing;
    d.releaseNumber = Observed<std::uint16_t>::notSupported();
    d.usbVersion = Observed<std::uint16_t>::notSupported();
    const ReportDeviceInfo info = ReportBuilder::deviceInfo(d);
    EXPECT_EQ(info.name, "USB Device");
    EXPECT_FALSE(info.vendorID || info.productID || info.revision || info.serialNumber);
    EXPECT_EQ(info.facts, (std::vector<ReportFact>{{"Manufacturer", "Unavailable"},
                                                   {"USB version (bcdUSB)", "Not Supported"},
                                                   {"Speed", "Unavailable"},
                                                   {"Port Path", "Unavailable"}}));
    const ReportDocument doc = ReportBuilder::deviceAnalysisReport(d, {"Registry", "sysfs", std::nullopt, ""}, frame());
    EXPECT_EQ(doc.title, "Device Analysis \u2014 USB Device");
    const ReportTable& interfaces = *section(doc, "Interfaces").blocks.at(0).tableValue();
    EXPECT_EQ(interfaces.columns.size(), 7u);
    EXPECT_TRUE(interfaces.rows.empty());
  }
}

ParsedDescriptor descriptor(std::string name, std::int64_t offset, std::int64_t length) {
  ParsedDescriptor d;
  d.name = name;
  d.summary = name + " summary";
  d.offset = offset;
  d.length = length;
  DescriptorField f;
  f.name = "bLength";
  f.offset = offset;
  f.size = 1;
  f.display = "9";
  f.meaning = "Size";
  d.fields.push_back(f);
  return d;
}

TEST(ReportBuilderDescriptor, RowsGoDepthFirstIndentedTwoSpacesALevel) {
  DescriptorAnalysis a;
  a.bytes = Bytes(27, 0x09);
  ParsedDescriptor config = descriptor("Configuration", 0, 9);
  ParsedDescriptor interface = descriptor("Interface", 9, 9);
  ParsedDescriptor endpoint = descriptor("Endpoint", 18, 9);
  endpoint.issues.push_back({IssueSeverity::warning, "Odd packet size.", 22, 2, "USB 2.0 9.6.6"});
  interface.children.push_back(endpoint);
  config.children.push_back(interface);
  a.descriptors.push_back(config);
  a.descriptors.push_back(descriptor("String", 27, 0));
  a.issues.push_back({IssueSeverity::error, "Buffer ends early.", 27, 0, ""});

  const ReportDocument doc = ReportBuilder::descriptorReport(a, {"Dev", {}, {}, {}, {}, {}},
                                                             {"Bytes", "config.bin", std::nullopt, ""}, frame());
  EXPECT_EQ(doc.kind, ReportKind::descriptor);
  EXPECT_EQ(doc.title, "Descriptor Report");
  EXPECT_EQ(doc.summary, "27 bytes, 4 descriptors, 2 issues.");
  EXPECT_EQ(section(doc, "Descriptors").blocks.at(0).tableValue()->rows,
            (std::vector<std::vector<std::string>>{{"0", "Configuration", "9", "Configuration summary"},
                                                   {"9", "  Interface", "9", "Interface summary"},
                                                   {"18", "    Endpoint", "9", "Endpoint summary"},
                                                   {"27", "String", "0", "String summary"}}));
  const auto& fields = section(doc, "Fields").blocks.at(0).tableValue()->rows;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[2], (std::vector<std::string>{"Endpoint", "18", "1", "bLength", "9", "Size"}));
  EXPECT_EQ(section(doc, "Issues").blocks.at(0).tableValue()->rows,
            (std::vector<std::vector<std::string>>{{"error", "27", "0", "Buffer ends early.", ""},
                                                   {"warning", "22", "2", "Odd packet size.", "USB 2.0 9.6.6"}}));
  EXPECT_EQ(doc.limitations.size(), 2u);
}

TEST(ReportBuilderDescriptor, SummaryCountsInTheirNumberAndEmptyInputStillValidates) {
  DescriptorAnalysis none;
  const ReportDocument empty =
      ReportBuilder::descriptorReport(none, {"Dev", {}, {}, {}, {}, {}}, {"Bytes", "x", std::nullopt, ""}, frame());
  EXPECT_EQ(empty.summary, "0 bytes, 0 descriptors, 0 issues.");
  EXPECT_EQ(std::get<ReportBlock::Preformatted>(section(empty, "Raw Bytes").blocks.at(0).value).text, "");

  const DescriptorAnalysis one =
      DescriptorParser::parse(Bytes{0x04, 0x03, 0x41, 0x00, 0xFF}, DescriptorBufferKind::string, std::nullopt, 1);
  const ReportDocument d =
      ReportBuilder::descriptorReport(one, {"Dev", {}, {}, {}, {}, {}}, {"Bytes", "x", std::nullopt, ""}, frame());
  EXPECT_EQ(d.summary, "5 bytes, 1 descriptor, 1 issue.");
}

TEST(ReportBuilderDescriptor, ABrokenRuleOfTheCallerComesBackUnchanged) {
  ReportFrame noConditions = frame();
  noConditions.conditions.clear();
  try {
    ReportBuilder::descriptorReport({}, {"Dev", {}, {}, {}, {}, {}}, {"Bytes", "x", std::nullopt, ""}, noConditions);
    FAIL() << "made a document without measurement conditions";
  } catch (const ReportValidationFailure& failure) {
    EXPECT_EQ(failure.error, ReportValidationError::missing("measurement conditions"));
  }
}

TEST(ReportBuilderRecordings, EveryRecordedDeviceMakesValidRenderableReports) {
  POLLWICK_REQUIRE_FIXTURES();
  const auto recordings = testing::umockdevRecordings();
  ASSERT_FALSE(recordings.empty());
  std::size_t reports = 0;
  for (const auto& file : recordings) {
    SCOPED_TRACE(file.filename().string());
    const SimulatedRecording recording = SimulatedRecordings::read(file);
    auto world = std::make_shared<ManualExecutor>();
    auto bus = std::make_shared<SimulatedUSBBus>(world);
    bus->attachRecording(recording);
    PlatformUSBBackend backend(USBBackendPlatform::of(bus), nullptr, world);
    const auto devices = backend.devices();
    ASSERT_FALSE(devices.empty());
    for (const USBDevice& device : devices) {
      const ReportDocument doc =
          ReportBuilder::deviceAnalysisReport(device, {"Registry", file.filename().string(), std::nullopt, ""}, frame());
      doc.validate();
      EXPECT_EQ(section(doc, "Interfaces").blocks.at(0).tableValue()->rows.size(), device.interfaces.size());
      EXPECT_FALSE(ReportRenderer::markdown(doc).empty());
      EXPECT_FALSE(ReportRenderer::html(doc).empty());
      ++reports;
    }
    for (const SimulatedDevice& device : recording.devices) {
      std::vector<Bytes> buffers = device.configurations;
      buffers.insert(buffers.begin(), device.deviceDescriptor);
      for (const Bytes& bytes : buffers) {
        const DescriptorAnalysis analysis = DescriptorParser::parse(bytes, DescriptorBufferKind::auto_);
        const ReportDocument doc = ReportBuilder::descriptorReport(
            analysis, {"Recorded device", {}, {}, {}, {}, {}}, {"Descriptor bytes", "recording", std::nullopt, ""},
            frame());
        doc.validate();
        EXPECT_TRUE(doc.summary.starts_with(std::to_string(bytes.size()) + " bytes, ")) << doc.summary;
        EXPECT_FALSE(ReportRenderer::markdown(doc).empty());
        EXPECT_FALSE(ReportRenderer::html(doc).empty());
        ++reports;
      }
    }
  }
  EXPECT_GT(reports, recordings.size());
}

}  // namespace pollwick::report_builder_device_test
