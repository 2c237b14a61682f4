#include <string>

#include <gtest/gtest.h>

#include "pollwick/profiles/built_in_profiles.hpp"

namespace pollwick {
namespace {

TEST(BuiltInProfilesTest, TheReferenceProfileIsOneValueForTheWholeRun) {
  const std::vector<DeviceProfile> first = BuiltInProfiles::all();
  const std::vector<DeviceProfile> second = BuiltInProfiles::all();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first[0], BuiltInProfiles::referenceProfile());
  EXPECT_EQ(first[0].features[0].id, second[0].features[0].id);
  EXPECT_EQ(first[0].documentation[0].id, second[0].documentation[0].id);
  EXPECT_NE(first[0].features[0].id, first[0].documentation[0].id);
}

TEST(BuiltInProfilesTest, FixedIdentityDatesAndTexts) {
  const DeviceProfile p = BuiltInProfiles::referenceProfile();
  const Date nov27 = *parseISO8601("2026-11-27T00:00:00Z");
  EXPECT_EQ(p.id.text(), "6D1B5E0A-04A4-005B-9C3E-0F1A2B3C4D5E");
  EXPECT_EQ(p.format, "pollwick.profile");
  EXPECT_EQ(p.formatVersion, 1);
  EXPECT_EQ(p.revision, 1);
  EXPECT_EQ(p.name, "Finger Vein Module");
  EXPECT_EQ(p.manufacturer, "Hitachi, Ltd.");
  EXPECT_EQ(p.vidPidText(), "04A4:005B");
  EXPECT_EQ(p.supportedRevisions, (std::vector<std::uint16_t>{0x0000}));
  EXPECT_EQ(p.author, "Pollwick (built-in reference)");
  EXPECT_EQ(p.changeLog, (std::vector<DeviceProfile::ChangeEntry>{{1, nov27, "Built-in reference: descriptors only"}}));
  EXPECT_EQ(p.updatedAt, nov27);
  EXPECT_TRUE(p.commands.empty());
  EXPECT_TRUE(p.decoders.empty());
  EXPECT_EQ(p.sdk, SDKResearch{});

  EXPECT_EQ(p.safety, (SafetyPolicy{.isBiometricDevice = true,
                                    .allowPayloadCapture = false,
                                    .allowCommands = false,
                                    .minimumCommandIntervalMs = 250,
                                    .maximumSafetyClass = SafetyClass::indicator}));

  ASSERT_EQ(p.interfaces.size(), 1u);
  const InterfaceDefinition& i = p.interfaces[0];
  EXPECT_EQ(i.id(), "0.0");
  EXPECT_EQ(i.interfaceClass, 0xFF);
  EXPECT_EQ(i.purpose, "Vendor-specific. Protocol not documented publicly.");
  EXPECT_EQ(i.endpoints, (std::vector<EndpointDefinition>{{0x01, TransferType::bulk, 512, 0, "Bulk OUT (host to device)"},
                                                          {0x82, TransferType::bulk, 512, 0, "Bulk IN (device to host)"}}));

  ASSERT_EQ(p.features.size(), 1u);
  const ProfileFeature& led = p.features[0];
  EXPECT_EQ(led.kind, ProfileFeature::Kind::led);
  EXPECT_EQ(led.name, "Indicator LED");
  EXPECT_TRUE(led.actions.empty() && led.colorCommands.empty() && led.brightnessCommands.empty());
  EXPECT_FALSE(led.decoderID);
  EXPECT_EQ(led.minimumToggleIntervalMs, 200);
  EXPECT_EQ(led.note, "Not configured: no LED command is known.");

  ASSERT_EQ(p.documentation.size(), 1u);
  EXPECT_EQ(p.documentation[0].kind, DocumentationLink::Kind::note);
  EXPECT_EQ(p.documentation[0].title, "USB structure read by Pollwick on 2026-11-27 (descriptors only)");
  EXPECT_EQ(p.documentation[0].url, "");

  const std::string protocolDefinition =
      "Confirmed from USB descriptors read on macOS (Pollwick 1.2.6, 2026-11-27): "
      "USB 2.00, High Speed, bcdDevice 0x0000, one configuration, "
      "interface 0 class 0xFF/0x00/0x00 with Bulk OUT 0x01 and Bulk IN 0x82 (512-byte max packet). "
      "No macOS driver attaches to the interface. "
      "Claiming interface 0 and reading Bulk IN for 5 s returned no data, "
      "which suggests the device answers commands rather than streaming, but the command format is unknown. "
      "Vein images, matching and LED control were not observed. "
      "No command is documented here.";
  EXPECT_EQ(protocolDefinition.size(), 524u);
  EXPECT_EQ(p.protocolDefinition, protocolDefinition);
}

TEST(BuiltInProfilesTest, WritesAndReadsBackUnchanged) {
  const DeviceProfile p = BuiltInProfiles::referenceProfile();
  const Bytes written = p.encoded();
  EXPECT_EQ(DeviceProfile::decode(written), p);
  EXPECT_EQ(DeviceProfile::decode(written).encoded(), written);
}

}  // namespace
}  // namespace pollwick
