// The profile editor's Qt-free rules: the hexadecimal fields and the
// revisions list (which read differently on purpose), the texts of rows,
// headers, interfaces and endpoints and the history rows.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pollwick/app_profiles/profile_texts.hpp"

namespace pollwick::profile_texts_test {

using namespace profile_texts;

DeviceProfile sampleProfile() {
  return emptyProfile(UUID::random(), Date::fromUnixSeconds(1'797'460'000));
}

TEST(ProfileTexts, HexFieldReadsFourDigitsWithOrWithoutTheLowerCasePrefix) {
  EXPECT_EQ(hexFieldText(0x0409), "0409");
  EXPECT_EQ(hexFieldText(0xFFFF), "FFFF");
  struct Case {
    const char* typed;
    std::optional<std::uint16_t> value;
  };
  const Case cases[] = {
      {"4a4", 0x04A4},    {"04A4", 0x04A4},   {"0x04a4", 0x04A4}, {"+4A4", 0x04A4},  {"-0", 0},
      {"0000FFFF", 0xFFFF}, {"0x0x12", 0x12},  {"0X04A4", std::nullopt}, {"12345", std::nullopt},
      {"04 A4", std::nullopt}, {"", std::nullopt}, {"0x", std::nullopt}, {"-1", std::nullopt},
      {"+", std::nullopt}, {"+-1", std::nullopt}, {" 4a4", std::nullopt}, {"g", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hexFieldValue(c.typed), c.value) << c.typed;
}

TEST(ProfileTexts, RevisionsAreTrimmedPiecesReadWithoutAPrefixAndKeptWithDuplicates) {
  struct Case {
    const char* typed;
    std::vector<std::uint16_t> list;
  };
  const Case cases[] = {
      {"0100, 0200", {0x0100, 0x0200}},
      {"100,,200", {0x0100, 0x0200}},
      {"0100, zz", {0x0100}},
      {"0x0100", {}},
      {"", {}},
      {"0100, 0100", {0x0100, 0x0100}},
      {"10000", {}},
      {"00100", {0x0100}},
      {"\t0100 \t, 0200\t", {0x0100, 0x0200}},
      // Line breaks are not trimmed, so the piece doesn't read.
      {"0100\n", {}},
      {" , ,", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseRevisions(c.typed), c.list) << c.typed;
  EXPECT_EQ(revisionsText({0x0100, 0x0200}), "0100, 0200");
  EXPECT_EQ(revisionsText({}), "");
}

TEST(ProfileTexts, RowHeaderInterfaceAndEndpointTexts) {
  DeviceProfile profile = sampleProfile();
  profile.vendorID = 0x04A4;
  profile.productID = 0x005B;
  profile.revision = 7;
  profile.commands.resize(3);
  EXPECT_EQ(profileSummary(profile), "04A4:005B \u00B7 3 commands \u00B7 rev 7");
  EXPECT_EQ(headerIdentity(profile), "04A4:005B \u00B7 revision 7");
  EXPECT_EQ(editorIdentity(profile), profile.id.text() + "-7");
  EXPECT_EQ(tabTitles(profile)[commandsTab], "Commands (3)");
  EXPECT_EQ(tabTitles(profile).size(), 8u);
  profile.name = "../../x";
  EXPECT_EQ(exportFileName(profile), "../../x.pollwickprofile");

  InterfaceDefinition keyboard{.number = 0, .alternateSetting = 0, .interfaceClass = 3};
  EXPECT_EQ(interfaceHeader(keyboard), "Interface 0 alt 0 \u00B7 class 0x03/0x00/0x00");
  InterfaceDefinition other{.number = 12, .alternateSetting = 1, .interfaceClass = 0xFF, .interfaceSubClass = 0xA,
                            .interfaceProtocol = 1};
  EXPECT_EQ(interfaceHeader(other), "Interface 12 alt 1 \u00B7 class 0xFF/0x0A/0x01");
  EXPECT_EQ(endpointSummary({.address = 0x81, .type = TransferType::interrupt, .maxPacketSize = 64}),
            "EP 0x81 IN Interrupt 64 B");
  EXPECT_EQ(endpointSummary({.address = 0x02, .type = TransferType::bulk, .maxPacketSize = 512}),
            "EP 0x02 OUT Bulk 512 B");
  EXPECT_EQ(endpointSummary({.address = 0x83, .type = TransferType::isochronous, .maxPacketSize = 1023}),
            "EP 0x83 IN Isochronous 1023 B");
}

TEST(ProfileTexts, EmptyProfileIsANewDeviceAtRevisionOneCreated) {
  const DeviceProfile p = sampleProfile();
  EXPECT_EQ(p.name, "New Device");
  EXPECT_EQ(p.revision, 1);
  ASSERT_EQ(p.changeLog.size(), 1u);
  EXPECT_EQ(p.changeLog[0].note, "Created");
  EXPECT_EQ(p.vidPidText(), "0000:0000");
  EXPECT_EQ(p.safety, (SafetyPolicy{.isBiometricDevice = false, .allowPayloadCapture = true, .allowCommands = false,
                                    .minimumCommandIntervalMs = 100, .maximumSafetyClass = SafetyClass::indicator}));
}

TEST(ProfileTexts, SafetyPickerOffersUpToStateChangingAndTheBiometricSwitchOnlyActsWhenTurnedOn) {
  EXPECT_EQ(safetyPickerIndex(SafetyClass::readOnly), 0);
  EXPECT_EQ(safetyPickerIndex(SafetyClass::stateChanging), 2);
  EXPECT_EQ(safetyPickerIndex(SafetyClass::persistentWrite), std::nullopt);
  EXPECT_EQ(safetyPickerIndex(SafetyClass::power), std::nullopt);

  SafetyPolicy policy{.isBiometricDevice = false, .allowPayloadCapture = true, .allowCommands = true,
                      .minimumCommandIntervalMs = 100, .maximumSafetyClass = SafetyClass::stateChanging};
  applyBiometricSwitch(policy, true);
  EXPECT_TRUE(policy.isBiometricDevice);
  EXPECT_FALSE(policy.allowPayloadCapture);
  EXPECT_EQ(policy.maximumSafetyClass, SafetyClass::indicator);
  policy.allowPayloadCapture = true;
  applyBiometricSwitch(policy, true);  // already on: nothing else changes
  EXPECT_TRUE(policy.allowPayloadCapture);
  applyBiometricSwitch(policy, false);
  EXPECT_FALSE(policy.isBiometricDevice);
  EXPECT_TRUE(policy.allowPayloadCapture);
  EXPECT_EQ(policy.maximumSafetyClass, SafetyClass::indicator);
}

TEST(ProfileTexts, HistoryRowsAreNewestFirst) {
  const auto entry = [](std::int64_t revision, const char* note) {
    return DeviceProfile::ChangeEntry{revision, Date::fromUnixSeconds(1'797'460'000), note};
  };
  const auto rows = historyRows({entry(1, "Created"), entry(2, "a"), entry(3, "b"), entry(3, "again")});
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].note, "again");
  EXPECT_EQ(rows[3].note, "Created");
  EXPECT_TRUE(historyRows({}).empty());
}

}  // namespace pollwick::profile_texts_test
