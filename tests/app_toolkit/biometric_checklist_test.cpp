// The biometric toolkit's rules over a real application model: the eleven
// rows before and after descriptors are held, the LED commands, the
// device's sessions, the text report line for line and the actions that
// go through the Lab.

#include <gtest/gtest.h>

#include "../app_lab/lab_devices.hpp"
#include "comma_locale.hpp"
#include "pollwick/app_toolkit/biometric_checklist.hpp"
#include "scoped_environment.hpp"

namespace pollwick::biometric_checklist_test {
using toolkit::ChecklistRow;

// 1234:5678 "Vein Reader", no manufacturer, one vendor interface without a
// driver, full speed.
USBDevice veinReader(std::uint64_t id = 7) {
  USBDevice d;
  d.id = id;
  d.vendorID = Observed<std::uint16_t>(0x1234);
  d.productID = Observed<std::uint16_t>(0x5678);
  d.product = Observed<std::string>("Vein Reader");
  d.releaseNumber = Observed<std::uint16_t>(0x0100);
  d.usbVersion = Observed<std::uint16_t>(0x0200);
  d.speed = Observed<USBSpeed>(USBSpeed::full);
  d.locationID = Observed<std::uint32_t>(0x01200000);
  USBInterfaceInfo i;
  i.number = Observed<std::uint8_t>(0);
  i.interfaceClass = Observed<std::uint8_t>(0xFF);
  i.interfaceSubClass = Observed<std::uint8_t>(0);
  i.interfaceProtocol = Observed<std::uint8_t>(0);
  d.interfaces = {i};
  return d;
}

// A configuration of one interface (number `number`) holding the endpoints
// (address, attributes, max packet size).
Bytes configuration(std::uint8_t number, std::vector<std::array<std::uint8_t, 3>> endpoints) {
  Bytes out{0x09, 0x02, 0, 0, 0x01, 0x01, 0x00, 0x80, 0x32,
            0x09, 0x04, number, 0x00, static_cast<std::uint8_t>(endpoints.size()), 0xFF, 0x00, 0x00, 0x00};
  for (const auto& [address, attributes, size] : endpoints) {
    out.insert(out.end(), {0x07, 0x05, address, attributes, size, 0x00, 0x00});
  }
  out[2] = static_cast<std::uint8_t>(out.size());
  return out;
}

DescriptorBlob blob(DescriptorBufferKind kind, Bytes bytes) {
  DescriptorBlob b;
  b.title = "Configuration";
  b.kind = kind;
  b.bytes = std::move(bytes);
  return b;
}

std::vector<std::string> valueTexts(const std::vector<ChecklistRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.valueText());
  return out;
}

class BiometricChecklistTest : public ::testing::Test {
 protected:
  AppModel& model() { return *w_.model; }
  Lab& lab() { return w_.model->lab(); }

  testing::TemporaryXDGFolders folders_;
  testing::AppModelWorld w_;
};

TEST_F(BiometricChecklistTest, RowsBeforeAndAfterTheDescriptorsAreHeld) {
  const USBDevice device = veinReader();
  model().upsertDevice(device);
  auto rows = toolkit::informationRows(device, toolkit::biometricFacts(model(), device));
  const std::string cached(toolkit::cachedDescriptorsHint());
  EXPECT_EQ(cached, "Cached by Linux");
  EXPECT_EQ(valueTexts(rows), (std::vector<std::string>{
                                  "0x1234", "0x5678", "Unavailable", "Vein Reader",
                                  "Not read yet · Descriptors tab → Read from Device", "Not read yet · " + cached,
                                  "Unavailable", "Unavailable", "None published (not a HID device, or no HID driver)",
                                  "No driver attached", "Unavailable"}));
  EXPECT_EQ(rows[8].state(), ChecklistRow::State::read);
  EXPECT_EQ(rows[4].state(), ChecklistRow::State::notReadYet);
  EXPECT_EQ(rows[2].state(), ChecklistRow::State::unavailable);

  // Two cached configuration blobs: the first counts its interfaces, both
  // give endpoints; the device descriptor is still not read.
  const Bytes first = configuration(0, {{0x81, 0x02, 64}});
  DeviceDescriptors held;
  held.blobs = {blob(DescriptorBufferKind::configuration, first),
                blob(DescriptorBufferKind::configuration, configuration(1, {{0x82, 0x03, 8}, {0x03, 0x02, 64}}))};
  held.cachedLoaded = true;
  model().setDescriptors({{device.id, held}});
  rows = toolkit::informationRows(device, toolkit::biometricFacts(model(), device));
  EXPECT_EQ(rows[4].valueText(), "Not read yet · Descriptors tab → Read from Device");
  EXPECT_EQ(rows[5].valueText(), fmt::format("2 ({} bytes)", first.size()));
  EXPECT_EQ(rows[6].valueText(), "1");
  EXPECT_EQ(rows[7].valueText(), "0x81 Bulk, 0x82 Interrupt, 0x03 Bulk");
  EXPECT_EQ(rows[10].valueText(), "Bulk, Interrupt, Control");
}

// The cached set a Linux system keeps (sysfs "descriptors") begins with the
// device descriptor: once it is loaded the device descriptor reads "Read"
// without any request to the device.
TEST_F(BiometricChecklistTest, TheCachedSetHoldsTheDeviceDescriptor) {
  const USBDevice keys = testing::connect(w_, testing::keyboardDevice());
  bool loaded = false;
  model().loadCachedDescriptors(keys, [&] { loaded = true; });
  testing::awaitOnMain(w_, [&] { return loaded; });
  const auto rows = toolkit::informationRows(keys, toolkit::biometricFacts(model(), keys));
  EXPECT_EQ(rows[4].label, "Device Descriptor");
  EXPECT_EQ(rows[4].valueText(), "Read");
  EXPECT_EQ(rows[5].state(), ChecklistRow::State::read);
  const auto& blobs = model().descriptors().at(keys.id).blobs;
  const auto device = std::find_if(blobs.begin(), blobs.end(),
                                   [](const DescriptorBlob& b) { return b.kind == DescriptorBufferKind::device; });
  ASSERT_NE(device, blobs.end());
  EXPECT_EQ(device->source, DataSource::osCachedDescriptor);
  EXPECT_EQ(device->bytes, testing::keyboardDevice().deviceDescriptor);
  for (const auto& op : w_.bus->operations()) EXPECT_NE(op.kind, SimulatedBusOperation::Kind::deviceRequest);
}

TEST_F(BiometricChecklistTest, DriversLeaveOutUserClientsAndHIDSizesAreListed) {
  USBDevice device = veinReader();
  device.interfaces[0].drivers = {{"usbfs", std::nullopt}, {"IOUSBHostInterfaceUserClient", std::nullopt}};
  auto facts = toolkit::biometricFacts(model(), device);
  EXPECT_EQ(toolkit::informationRows(device, facts)[9].valueText(), "No driver attached");
  // The report still names them on the interface line.
  EXPECT_NE(toolkit::deviceReportText(device, facts, "1.0", "d").find(
                "drivers: usbfs, IOUSBHostInterfaceUserClient\n"),
            std::string::npos);

  device.interfaces[0].drivers.push_back({"usbhid", std::nullopt});
  device.interfaces[0].hidReportDescriptor = Bytes(36, 0);
  USBInterfaceInfo second = device.interfaces[0];
  second.hidReportDescriptor = Bytes(9, 0);
  device.interfaces.push_back(second);
  facts = toolkit::biometricFacts(model(), device);
  const auto rows = toolkit::informationRows(device, facts);
  EXPECT_EQ(rows[8].valueText(), "2 (36, 9 bytes)");
  EXPECT_EQ(rows[9].valueText(), "usbhid, usbhid");
}

TEST(BiometricReport, TextIsExactLineForLineInAnyLocale) {
  const USBDevice device = veinReader();
  toolkit::BiometricFacts facts;
  facts.endpoints = {{0, 0x81, TransferType::bulk, 64}};
  const std::string expected =
      "Pollwick biometric device report (no biometric data)\n"
      "Generated by Pollwick 2.1 on 17.12.26, 20:05\n"
      "\n"
      "VID:PID 1234:5678\n"
      "Manufacturer unavailable\n"
      "Product Vein Reader\n"
      "bcdDevice 0100  bcdUSB 0200\n"
      "Speed Full Speed\n"
      "\n"
      "Interfaces\n"
      "  #0 class 0xFF/0x00/0x00 drivers: \n"
      "\n"
      "Endpoints\n"
      "  if 0 EP 0x81 Bulk max 64\n"
      "\n"
      "HID report descriptors: 0\n";
  EXPECT_EQ(toolkit::deviceReportText(device, facts, "2.1", "17.12.26, 20:05"), expected);
  {
    testing::CommaLocale comma;
    EXPECT_EQ(toolkit::deviceReportText(device, facts, "2.1", "17.12.26, 20:05"), expected);
  }

  // Unreported bytes and numbers, a profile line, and device text kept on
  // its line.
  USBDevice odd = device;
  odd.vendorID = Observed<std::uint16_t>::unavailable();
  odd.product = Observed<std::string>("Vein\nReader");
  odd.interfaces[0].number = Observed<std::uint8_t>::unavailable();
  odd.interfaces[0].interfaceSubClass = Observed<std::uint8_t>::unavailable();
  odd.releaseNumber = Observed<std::uint16_t>::notSupported();
  facts.profile = DeviceProfile::make(UUID::random(), "Reader", "", 0, 0x5678, {}, {}, "", {}, {}, {}, {}, {}, {},
                                      "", Date{0});
  const std::string text = toolkit::deviceReportText(odd, facts, "2.1", "d");
  EXPECT_NE(text.find("Product Vein\xEF\xBF\xBDReader\n"), std::string::npos);
  EXPECT_NE(text.find("bcdDevice unavailable  bcdUSB 0200\n"), std::string::npos);
  EXPECT_NE(text.find("  #Unavailable class 0xFF/?/0x00 drivers: \n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("HID report descriptors: 0\n\nProfile Reader rev 1; SDK Unknown; commands 0\n"));
  EXPECT_EQ(toolkit::reportFileName(odd), "\?\?\?\?-5678-biometric-device.txt");
  EXPECT_EQ(toolkit::reportFileName(device), "1234-5678-biometric-device.txt");
  EXPECT_EQ(toolkit::deleteDialogTitle(odd), "Delete the analysis data for ????:5678?");
}

TEST(BiometricIndicator, OnOffCommandsKeepOnlySendableOnesInActionOrder) {
  const auto make = [](std::string name, VerificationStatus status) {
    CommandDefinition c;
    c.id = UUID::random();
    c.name = std::move(name);
    c.verification = status;
    return c;
  };
  struct Case {
    VerificationStatus on;
    VerificationStatus off;
    bool sameCommand;
    std::size_t count;
    std::string text;
  };
  const std::vector<Case> cases = {
      {VerificationStatus::documented, VerificationStatus::candidate, false, 1,
       "Unknown: no Documented or Verified On/Off command yet."},
      {VerificationStatus::verified, VerificationStatus::verified, false, 2,
       "On and Off commands are Verified / Verified. Test them in Device Control Studio."},
      {VerificationStatus::documented, VerificationStatus::documented, true, 2,
       "On and Off commands are Documented / Documented. Test them in Device Control Studio."},
  };
  for (const auto& c : cases) {
    DeviceProfile p;
    const auto on = make("On", c.on);
    const auto off = make("Off", c.off);
    p.commands = {on, off};
    ProfileFeature buzzer;
    buzzer.kind = ProfileFeature::Kind::buzzer;
    ProfileFeature led;
    led.kind = ProfileFeature::Kind::led;
    led.actions = {{ProfileFeature::Action::on, on.id},
                   {ProfileFeature::Action::off, c.sameCommand ? on.id : off.id}};
    p.features = {buzzer, led};
    const auto commands = toolkit::onOffCommands(p);
    EXPECT_EQ(commands.size(), c.count);
    EXPECT_EQ(commands.front().id, on.id);
    EXPECT_EQ(toolkit::indicatorStatus(p).text, c.text);
  }
  DeviceProfile noLED;
  ProfileFeature display;
  display.kind = ProfileFeature::Kind::display;
  noLED.features = {display};
  EXPECT_EQ(toolkit::indicatorStatus(noLED).text, "Not Configured: no LED feature in the profile.");
  EXPECT_EQ(toolkit::indicatorStatus(std::nullopt).text, "Not Configured: no LED feature in the profile.");
}

TEST(BiometricResearch, RowsReadTheProfilesAnswers) {
  DeviceProfile p;
  p.sdk.officialSDKAvailable = SDKResearch::Answer::yes;
  p.sdk.sdkName = "VeinKit";
  auto rows = toolkit::sdkResearchRows(p);
  EXPECT_EQ(rows[0].value, "Yes · VeinKit");
  EXPECT_EQ(rows[1].value, "Unknown");
  EXPECT_EQ(rows[4].value, "0");
  p.sdk.sdkName.clear();
  EXPECT_EQ(toolkit::sdkResearchRows(p)[0].value, "Yes");
}

TEST(BiometricSessions, AbsentIDsEqualAbsentIDs) {
  USBDevice noVendor = veinReader();
  noVendor.vendorID = Observed<std::uint16_t>::notSupported();
  DiscoverySession mine;
  mine.productID = 0x5678;
  DiscoverySession zero;
  zero.vendorID = 0;
  zero.productID = 0x5678;
  DiscoverySession full;
  full.vendorID = 0x1234;
  full.productID = 0x5678;
  const std::vector<DiscoverySession> all{mine, zero, full};
  EXPECT_EQ(toolkit::deviceSessions(all, noVendor).size(), 1u);
  EXPECT_EQ(toolkit::deviceSessions(all, noVendor).front().vendorID, std::nullopt);
  EXPECT_EQ(toolkit::deviceSessions(all, veinReader()).size(), 1u);
  EXPECT_EQ(toolkit::sessionCountText(0), "0 analysis sessions for this device.");
}

TEST_F(BiometricChecklistTest, DeletingForADeviceWithoutAVendorIDMovesNothing) {
  // A session of a 0000:5678 device must not be taken for a device whose
  // vendor ID is unknown.
  lab().createDiscoverySession("zero", std::nullopt, "");
  ASSERT_EQ(lab().discoverySessions().size(), 1u);
  lab().updateDiscoverySession(lab().discoverySessions().front().id, [](DiscoverySession& s) {
    s.vendorID = 0;
    s.productID = 0x5678;
  });
  USBDevice noVendor = veinReader();
  noVendor.vendorID = Observed<std::uint16_t>::unavailable();
  EXPECT_EQ(toolkit::moveAnalysisDataToTrash(lab(), noVendor), 0);
  EXPECT_EQ(lab().discoverySessions().size(), 1u);
  EXPECT_EQ(testing::lastConsoleLine(model()).second, "Moved 0 analysis sessions and their captures to the Trash.");
}

TEST_F(BiometricChecklistTest, PickerMarksBiometricDevicesAndProfileAndSessionAreBiometric) {
  EXPECT_EQ(toolkit::devicePickerEntries(model()).front().text, "No device");
  const USBDevice keyboard = testing::connect(w_, testing::keyboardDevice());
  auto entries = toolkit::devicePickerEntries(model());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, keyboard.captureLabel());
  lab().setBiometric(keyboard, true);
  entries = toolkit::devicePickerEntries(model());
  EXPECT_EQ(entries[0].text, keyboard.captureLabel() + " · biometric");
  EXPECT_TRUE(toolkit::payloadWithheld(lab(), keyboard));
  EXPECT_EQ(toolkit::selectedDevice(model(), std::uint64_t{999})->id, keyboard.id);

  toolkit::createBiometricProfile(model(), keyboard);
  testing::awaitOnMain(w_, [&] { return !lab().profiles().empty(); });
  ASSERT_EQ(lab().profiles().size(), 1u);
  const DeviceProfile& created = lab().profiles().front();
  EXPECT_EQ(created.safety, SafetyPolicy{});
  ASSERT_EQ(created.changeLog.size(), 1u);
  EXPECT_EQ(created.changeLog[0].note, "Created");
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
  EXPECT_EQ(toolkit::biometricFacts(model(), keyboard).profile->id, created.id);

  toolkit::startAnalysisSession(model(), keyboard);
  testing::awaitOnMain(w_, [&] { return !lab().discoverySessions().empty(); });
  testing::awaitOnMain(w_, [&] { return lab().discoverySessions().front().isBiometricDevice; });
  EXPECT_EQ(lab().discoverySessions().front().name, keyboard.displayName() + " analysis");
  EXPECT_EQ(model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::discovery));
  EXPECT_EQ(toolkit::deviceSessions(lab().discoverySessions(), keyboard).size(), 1u);
}

}  // namespace pollwick::biometric_checklist_test
