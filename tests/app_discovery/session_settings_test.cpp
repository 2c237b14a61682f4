// The session settings sheet without its widgets: trimming, the device
// picker's entries, the suggested biometric flag and when it is reset, the
// prefill, and Create (for no device, a device, a device gone meanwhile and
// a reference profile) and Save.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../app_lab/lab_world.hpp"
#include "pollwick/app_discovery/session_settings.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"

namespace pollwick::session_settings_test {

using discovery_pane::PickerEntry;
using discovery_pane::SessionSettingsForm;
using discovery_pane::SessionTarget;
using testing::listedDevice;

USBDevice withClass(USBDevice d, std::optional<std::uint8_t> cls) {
  d.deviceClass = cls ? Observed<std::uint8_t>(*cls) : Observed<std::uint8_t>::unavailable();
  return d;
}

TEST(SessionSettings, NamesAreTrimmedOfSpacesAndTabsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  LED  ", "LED"}, {"\t LED\t", "LED"}, {" \t \t", ""}, {"", ""}, {"a b", "a b"}, {"\nLED\n", "\nLED\n"},
  };
  for (const auto& [typed, trimmed] : cases) EXPECT_EQ(discovery_pane::trimmedName(typed), trimmed) << typed;
}

TEST(SessionSettings, PickerListsNotSpecifiedConnectedDevicesButHubsAndReferenceProfiles) {
  const USBDevice pad = withClass(listedDevice(1, "Pad", 0x0001), 0);
  const USBDevice hub = withClass(listedDevice(2, "Hub", 0x0002), 9);
  const USBDevice unknown = withClass(listedDevice(3, "Mystery", 0x0003), std::nullopt);
  const DeviceProfile reference = BuiltInProfiles::referenceProfile();
  const auto entries = discovery_pane::devicePickerEntries({pad, hub, unknown}, {reference});
  const std::vector<PickerEntry> expected = {
      {"Not specified", SessionTarget::none()},
      {"Connected", std::nullopt},
      {"Pad (1209:0001)", SessionTarget::device(1)},
      {"Mystery (1209:0003)", SessionTarget::device(3)},
      {"Reference Profiles", std::nullopt},
      {reference.manufacturer + " " + reference.name + " (" + reference.vidPidText() + ")",
       SessionTarget::reference(reference.id)},
  };
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(entries.back().title, reference.manufacturer + " " + reference.name + " (04A4:005B)");
}

class SessionSettingsTest : public testing::LabWorldTest {
 protected:
  AppModel& model() { return *world().model; }
  void list(const USBDevice& d) { model().upsertDevice(d); }
  std::size_t createdLines() {
    std::size_t n = 0;
    for (const auto& line : consoleLines()) n += line.second.starts_with("Created Command Discovery session");
    return n;
  }
};

TEST_F(SessionSettingsTest, PrefillTakesTheSuggestedDeviceUnlessItIsAHub) {
  {
    SessionSettingsForm form(model(), std::nullopt);
    EXPECT_EQ(form.target(), SessionTarget::none());
    EXPECT_FALSE(form.biometric);
    EXPECT_EQ(form.header(), "New Analysis Session");
    EXPECT_EQ(form.commitTitle(), "Create");
  }
  list(withClass(listedDevice(2, "Hub", 0x0002), 9));
  {
    SessionSettingsForm form(model(), std::nullopt);
    EXPECT_EQ(form.target(), SessionTarget::none());
  }
  // A biometric device is suggested first, with its flag.
  list(withClass(listedDevice(8, "Fingerprint Reader", 0x0008), 0));
  {
    SessionSettingsForm form(model(), std::nullopt);
    EXPECT_EQ(form.target(), SessionTarget::device(8));
    EXPECT_TRUE(form.biometric);
  }
  // Editing: the session's own fields; the flag as stored.
  DiscoverySession session;
  session.id = UUID::random();
  session.name = "LED";
  session.purpose = "Find it";
  session.notes = "Blue LED";
  session.isBiometricDevice = false;
  SessionSettingsForm edit(model(), session);
  EXPECT_FALSE(edit.creating());
  EXPECT_EQ(edit.header(), "Session Settings");
  EXPECT_EQ(edit.commitTitle(), "Save");
  EXPECT_EQ(edit.name, "LED");
  EXPECT_EQ(edit.purpose, "Find it");
  EXPECT_EQ(edit.notes, "Blue LED");
  EXPECT_FALSE(edit.biometric);
}

TEST_F(SessionSettingsTest, ANewTargetSuggestsItsFlagAndTheUsersChoiceIsStored) {
  list(withClass(listedDevice(1, "Pad", 0x0001), 0));
  list(withClass(listedDevice(8, "Fingerprint Reader", 0x0008), 0));
  const UUID reference = BuiltInProfiles::referenceProfile().id;
  ASSERT_TRUE(BuiltInProfiles::referenceProfile().safety.isBiometricDevice);
  struct Case {
    SessionTarget target;
    bool biometric;
  };
  const std::vector<Case> cases = {
      {SessionTarget::device(1), false},         {SessionTarget::device(8), true},
      {SessionTarget::device(99), false},        {SessionTarget::reference(reference), true},
      {SessionTarget::reference(UUID::random()), false}, {SessionTarget::none(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(discovery_pane::defaultBiometric(model(), c.target), c.biometric);
  }
  SessionSettingsForm form(model(), std::nullopt);
  form.setTarget(SessionTarget::reference(reference));
  EXPECT_TRUE(form.biometric);
  form.biometric = false;
  // The same target again is no change.
  form.setTarget(SessionTarget::reference(reference));
  EXPECT_FALSE(form.biometric);
  form.name = "  Vein reader \t";
  form.notes = "notes";
  ASSERT_TRUE(form.canCommit());
  form.commit();
  // Create returns at once; the job runs on the main executor.
  EXPECT_TRUE(lab().discoverySessions().empty());
  settle();
  ASSERT_EQ(lab().discoverySessions().size(), 1u);
  const DiscoverySession& s = lab().discoverySessions().front();
  const DeviceProfile profile = BuiltInProfiles::referenceProfile();
  EXPECT_EQ(s.name, "Vein reader");
  EXPECT_EQ(s.deviceName, profile.name);
  EXPECT_EQ(s.manufacturer, profile.manufacturer);
  EXPECT_EQ(s.vendorID, profile.vendorID);
  EXPECT_EQ(s.productID, profile.productID);
  EXPECT_EQ(s.interfaces, profile.interfaces);
  EXPECT_EQ(s.usbVersion, "2.00");
  EXPECT_EQ(s.speed, "High Speed");
  EXPECT_EQ(s.notes, "notes");
  EXPECT_FALSE(s.isBiometricDevice);
  EXPECT_EQ(lab().currentDiscoveryID(), s.id);
  EXPECT_EQ(createdLines(), 1u);
}

TEST_F(SessionSettingsTest, CreateWithoutADeviceOrWithOneGoneKeepsTheSheetsNotesAndFlag) {
  // Not specified; a device that left between the pick and the job.
  list(withClass(listedDevice(1, "Fingerprint Pad", 0x0001), 0));
  struct Case {
    const char* name;
    SessionTarget target;
  };
  for (const Case& c : {Case{"Gone", SessionTarget::device(1)}, Case{"None", SessionTarget::none()}}) {
    SessionSettingsForm form(model(), std::nullopt);
    form.setTarget(c.target);
    form.name = c.name;
    form.purpose = " as typed ";
    form.notes = "n";
    form.biometric = true;
    form.commit();
    model().devices.update([](std::vector<USBDevice>& d) { std::erase_if(d, [](const USBDevice& x) { return x.id == 1; }); });
    settle();
    const DiscoverySession& s = lab().discoverySessions().front();
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.name, c.name);
    EXPECT_EQ(s.purpose, " as typed ");
    EXPECT_EQ(s.deviceName, "");
    EXPECT_EQ(s.manufacturer, "");
    EXPECT_EQ(s.vendorID, std::nullopt);
    EXPECT_EQ(s.productID, std::nullopt);
    EXPECT_EQ(s.usbVersion, "");
    EXPECT_EQ(s.speed, "");
    EXPECT_TRUE(s.interfaces.empty());
    EXPECT_EQ(s.notes, "n");
    EXPECT_TRUE(s.isBiometricDevice);
  }
  EXPECT_EQ(createdLines(), 2u);

  // A name of spaces and tabs cannot be committed.
  SessionSettingsForm blank(model(), std::nullopt);
  blank.name = " \t ";
  EXPECT_FALSE(blank.canCommit());
  blank.commit();
  settle();
  EXPECT_EQ(lab().discoverySessions().size(), 2u);
}

TEST_F(SessionSettingsTest, SaveChangesTheDescriptiveFieldsOnlyAndNothingOnceTheSessionHasGone) {
  lab().createDiscoverySession("Old", std::nullopt, "p");
  const DiscoverySession before = *lab().currentDiscoverySession();
  const std::size_t lines = consoleLines().size();
  SessionSettingsForm form(model(), before);
  form.name = " New ";
  form.purpose = "q";
  form.notes = "r";
  form.biometric = true;
  form.commit();
  const DiscoverySession after = *lab().currentDiscoverySession();
  EXPECT_EQ(after.name, "New");
  EXPECT_EQ(after.purpose, "q");
  EXPECT_EQ(after.notes, "r");
  EXPECT_TRUE(after.isBiometricDevice);
  EXPECT_EQ(after.captures, before.captures);
  EXPECT_EQ(after.deviceName, before.deviceName);
  EXPECT_EQ(consoleLines().size(), lines);

  lab().trashDiscoverySession(before.id);
  const std::size_t kept = lab().discoverySessions().size();
  form.commit();
  EXPECT_EQ(lab().discoverySessions().size(), kept);
}

}  // namespace pollwick::session_settings_test
