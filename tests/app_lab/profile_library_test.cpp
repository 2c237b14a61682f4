// The workspace model's profile library: look-ups, profiles made for a
// device, saving in name order, imports with their lowered commands and
// their refusals, the shown profile's draft and its save, and the
// indicator commands a device's profiles offer.

#include <sys/stat.h>

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_devices.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"
#include "scoped_environment.hpp"
#include "text_files.hpp"

namespace pollwick::profile_library_test {
namespace fs = std::filesystem;
using Level = ConsoleEntry::Level;

DeviceProfile named(std::string name, std::uint16_t pid = 0x0001) {
  DeviceProfile p;
  p.id = UUID::random();
  p.name = std::move(name);
  p.vendorID = 0x1209;
  p.productID = pid;
  return p;
}

CommandDefinition command(std::string name, VerificationStatus status, std::string source = {},
                          CommandCategory category = CommandCategory::led, SafetyClass safety = SafetyClass::indicator) {
  CommandDefinition c;
  c.id = UUID::random();
  c.name = std::move(name);
  c.category = category;
  c.safety = safety;
  c.verification = status;
  c.sourceReference = std::move(source);
  return c;
}

std::vector<std::string> names(const std::vector<DeviceProfile>& list) {
  std::vector<std::string> out;
  for (const auto& p : list) out.push_back(p.name);
  return out;
}

class ProfileLibraryTest : public ::testing::Test {
 protected:
  AppModel& model() { return *w_.model; }
  Lab& lab() { return w_.model->lab(); }
  fs::path profileFile(const UUID& id) const {
    return xdg::applicationDataFolder() / "Profiles" / (id.text() + ".pollwickprofile");
  }
  DeviceProfile make(const USBDevice& d) {
    std::optional<DeviceProfile> made;
    lab().makeProfile(d, [&](DeviceProfile p) { made = std::move(p); });
    testing::awaitOnMain(w_, [&] { return made.has_value(); });
    return *made;
  }
  std::pair<Level, std::string> lastLine() const { return testing::lastConsoleLine(*w_.model); }

  testing::TemporaryXDGFolders xdg_;
  testing::AppModelWorld w_;
};

TEST_F(ProfileLibraryTest, AProfileMadeForADeviceStartsAtRevisionOneAndEachSaveRecordsOneChange) {
  const USBDevice widget = testing::connect(w_, testing::widgetBuilder().build());
  const DeviceProfile made = make(widget);
  EXPECT_EQ(made.name, "Widget");
  EXPECT_EQ(made.manufacturer, "Quillory");
  EXPECT_EQ(made.vendorID, 0x1209);
  EXPECT_EQ(made.productID, 0x0001);
  EXPECT_EQ(made.supportedRevisions, std::vector<std::uint16_t>{0x0100});
  EXPECT_EQ(made.safety, Lab::ordinaryDevicePolicy());
  EXPECT_FALSE(made.safety.allowCommands);
  EXPECT_EQ(made.safety.minimumCommandIntervalMs, 100);
  ASSERT_EQ(made.interfaces.size(), 2u);
  EXPECT_EQ(made.interfaces[0].interfaceClass, 0xFF);
  EXPECT_EQ(made.interfaces[0].endpoints,
            (std::vector<EndpointDefinition>{{testing::kBulkIn, TransferType::bulk, 64, 0, ""},
                                             {testing::kBulkOut, TransferType::bulk, 64, 0, ""},
                                             {testing::kInterruptIn, TransferType::interrupt, 8, 0, ""},
                                             {testing::kInterruptOut, TransferType::interrupt, 8, 0, ""},
                                             {testing::kIsochronousIn, TransferType::isochronous, 192, 0, ""}}));
  EXPECT_EQ(made.interfaces[0].purpose, "Vendor control");
  EXPECT_EQ(made.interfaces[1].endpoints.size(), 1u);
  EXPECT_TRUE(lab().profiles().empty());

  lab().saveProfile(made, "unused for a new profile");
  ASSERT_EQ(lab().profiles().size(), 1u);
  EXPECT_EQ(lab().profiles()[0].revision, 1);
  ASSERT_EQ(lab().profiles()[0].changeLog.size(), 1u);
  EXPECT_EQ(lab().profiles()[0].changeLog[0].note, "Created");
  EXPECT_EQ(DeviceProfile::decode(testing::fileText(profileFile(made.id))), lab().profiles()[0]);

  lab().saveProfile(lab().profiles()[0], "Renamed the LED");
  EXPECT_EQ(lab().profiles()[0].revision, 2);
  EXPECT_EQ(lab().profiles()[0].changeLog.back().note, "Renamed the LED");
  EXPECT_EQ(lab().profiles()[0].changeLog.back().revision, 2);
  EXPECT_EQ(DeviceProfile::decode(testing::fileText(profileFile(made.id))).revision, 2);
  EXPECT_TRUE(lab().isUserProfile(made));
}

TEST_F(ProfileLibraryTest, ABiometricDeviceGetsTheBiometricPolicyAndNoReleaseGivesNoRevisions) {
  USBDevice reader = testing::listedDevice(7, "Fingerprint Reader", 0x0007);
  model().upsertDevice(reader);
  const DeviceProfile made = make(reader);
  EXPECT_EQ(made.safety, SafetyPolicy{});
  EXPECT_EQ(made.safety, (SafetyPolicy{.isBiometricDevice = true,
                                       .allowPayloadCapture = false,
                                       .allowCommands = false,
                                       .minimumCommandIntervalMs = 250,
                                       .maximumSafetyClass = SafetyClass::indicator}));
  EXPECT_TRUE(made.supportedRevisions.empty());
  EXPECT_EQ(made.manufacturer, "");
}

TEST_F(ProfileLibraryTest, SavesKeepTheLibraryInTheUsersNameOrder) {
  // The order of the user's locale, whatever the test runs under: these
  // names collate alike in every Latin-script locale (byte order would put
  // "Émile" last).
  for (const char* name : {"Frank", "Eve", "\xC3\x89mile", "Adam"}) lab().saveProfile(named(name), "");
  EXPECT_EQ(names(lab().profiles()), (std::vector<std::string>{"Adam", "\xC3\x89mile", "Eve", "Frank"}));

  // Equal names keep the order they were saved in.
  const DeviceProfile first = named("Same");
  const DeviceProfile second = named("Same");
  lab().saveProfile(first, "");
  lab().saveProfile(second, "");
  std::vector<UUID> same;
  for (const auto& p : lab().profiles()) {
    if (p.name == "Same") same.push_back(p.id);
  }
  EXPECT_EQ(same, (std::vector<UUID>{first.id, second.id}));
}

TEST_F(ProfileLibraryTest, AnImportNeverReplacesLowersVerifiedCommandsAndBringsNoSafetyOfItsOwn) {
  struct Row {
    VerificationStatus status;
    std::string source;
    VerificationStatus imported;
  };
  const std::vector<Row> rows{
      {VerificationStatus::verified, "Datasheet p. 12", VerificationStatus::documented},
      {VerificationStatus::verified, " \n\t", VerificationStatus::candidate},
      {VerificationStatus::verified, "", VerificationStatus::candidate},
      {VerificationStatus::observed, "", VerificationStatus::observed},
      {VerificationStatus::candidate, "", VerificationStatus::candidate},
      {VerificationStatus::documented, "Manual", VerificationStatus::documented},
      {VerificationStatus::rejected, "", VerificationStatus::rejected},
  };
  DeviceProfile original = named("Lamp");
  // The file's own policy would let every command through.
  original.safety = SafetyPolicy{false, true, true, 0, SafetyClass::power};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    original.commands.push_back(command("C" + std::to_string(i), rows[i].status, rows[i].source));
  }
  original.commands[0].safety = SafetyClass::readOnly;
  original.commands[1].safety = SafetyClass::indicator;
  original.commands[2].safety = SafetyClass::firmware;
  lab().saveProfile(original, "");
  const fs::path file = xdg_.root() / "lamp.pollwickprofile";
  testing::writeFileText(file, std::string(reinterpret_cast<const char*>(original.encoded().data()), original.encoded().size()));

  lab().importProfileFile(file);
  ASSERT_EQ(lab().profiles().size(), 2u);
  const DeviceProfile* kept = lab().profile(original.id);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(*kept, original);
  const auto copy = std::find_if(lab().profiles().begin(), lab().profiles().end(),
                                 [&](const DeviceProfile& p) { return p.id != original.id; });
  ASSERT_NE(copy, lab().profiles().end());
  EXPECT_EQ(copy->changeLog, original.changeLog);
  // The strictest policy, and no class below State Changing, until set here.
  EXPECT_EQ(copy->safety, SafetyPolicy{});
  ASSERT_EQ(copy->commands.size(), rows.size());
  EXPECT_EQ(copy->commands[0].safety, SafetyClass::stateChanging);
  EXPECT_EQ(copy->commands[1].safety, SafetyClass::stateChanging);
  EXPECT_EQ(copy->commands[2].safety, SafetyClass::firmware);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(copy->commands[i].name, "C" + std::to_string(i));
    EXPECT_EQ(copy->commands[i].verification, rows[i].imported) << i;
    const bool lowered = rows[i].status != rows[i].imported;
    EXPECT_EQ(!copy->commands[i].history.empty() && copy->commands[i].history.back().find("Imported; check on your device") !=
                                                      std::string::npos,
              lowered)
        << i;
  }
  EXPECT_EQ(lastLine(), std::make_pair(Level::info, std::string("Imported profile Lamp.")));
  EXPECT_TRUE(fs::exists(profileFile(copy->id)));
}

TEST_F(ProfileLibraryTest, AnUnreadableImportIsOneLineAndChangesNothing) {
  lab().saveProfile(named("Kept"), "");
  const auto before = lab().profiles();
  const fs::path folder = xdg_.root() / "imports";
  fs::create_directories(folder / "folder.pollwickprofile");
  testing::writeFileText(folder / "malformed.pollwickprofile", "{\"format\":");
  DeviceProfile newer = named("Newer");
  newer.formatVersion = 2;
  testing::writeFileText(folder / "newer.pollwickprofile",
                         std::string(reinterpret_cast<const char*>(newer.encoded().data()), newer.encoded().size()));
  {
    // One byte over the limit.
    std::string large(Lab::maxImportBytes + 1, ' ');
    testing::writeFileText(folder / "large.pollwickprofile", large);
  }
  ASSERT_EQ(::mkfifo((folder / "fifo.pollwickprofile").c_str(), 0600), 0);

  for (const char* name : {"missing.pollwickprofile", "folder.pollwickprofile", "malformed.pollwickprofile",
                           "newer.pollwickprofile", "large.pollwickprofile", "fifo.pollwickprofile"}) {
    const std::size_t lines = model().console.entries().size();
    lab().importProfileFile(folder / name);
    EXPECT_EQ(model().console.entries().size(), lines + 1) << name;
    const auto [level, message] = lastLine();
    EXPECT_EQ(level, Level::error) << name;
    EXPECT_TRUE(message.starts_with("Couldn't import profile: ")) << message;
    EXPECT_GT(message.size(), std::string_view("Couldn't import profile: ").size()) << name;
    EXPECT_EQ(lab().profiles(), before) << name;
  }
  EXPECT_EQ(lastLine().second.find('\n'), std::string::npos);
}

TEST_F(ProfileLibraryTest, LookUpsPreferTheLibraryAndDeletesGoToTheTrash) {
  const DeviceProfile reference = BuiltInProfiles::referenceProfile();
  EXPECT_EQ(lab().profile(reference.id), &lab().builtInProfiles().front());
  EXPECT_EQ(lab().profile(std::nullopt), nullptr);
  EXPECT_EQ(lab().profile(UUID::random()), nullptr);

  DeviceProfile mine = reference;
  mine.name = "My reader";
  lab().saveProfile(mine, "");
  ASSERT_NE(lab().profile(reference.id), nullptr);
  EXPECT_EQ(lab().profile(reference.id)->name, "My reader");
  // A device of the reference model: the library's profile, then the built-in one.
  USBDevice reader = testing::listedDevice(3, "Vein reader", reference.productID);
  reader.vendorID = Observed<std::uint16_t>(reference.vendorID);
  const auto applying = lab().profilesFor(reader);
  ASSERT_EQ(applying.size(), 2u);
  EXPECT_EQ(applying[0], &lab().profiles().front());
  EXPECT_EQ(applying[1], &lab().builtInProfiles().front());

  lab().deleteProfile(mine.id);
  EXPECT_TRUE(lab().profiles().empty());
  EXPECT_FALSE(fs::exists(profileFile(mine.id)));
  EXPECT_EQ(lab().profile(reference.id), &lab().builtInProfiles().front());
}

// The shown profile's draft outlives its editor while the same stored
// profile is shown; another profile shown, a save from anywhere and a
// delete let it go, and only a library profile's draft is kept.
TEST_F(ProfileLibraryTest, TheShownProfilesDraftIsKeptUntilAnotherIsShownOrItIsSavedOrDeleted) {
  lab().saveProfile(named("Board"), "Created");
  lab().saveProfile(named("Dial", 0x0002), "Created");
  const DeviceProfile board = lab().profiles()[0];
  const DeviceProfile dial = lab().profiles()[1];
  lab().shownProfileID.set(board.id);
  const auto edit = [&] {
    const auto draft = lab().profileDraftFor(*lab().profile(board.id), true);
    draft->change([](DeviceProfile& p) { p.name = "Board 2"; });
    draft->setChangeNote("renamed");
    return draft;
  };

  const auto first = edit();
  EXPECT_EQ(lab().profileDraft(), first);
  EXPECT_TRUE(lab().hasUnsavedProfileDraft());
  // An editor made again for the same stored profile (the pane shown again).
  EXPECT_EQ(lab().profileDraftFor(*lab().profile(board.id), true), first);
  lab().shownProfileID.set(board.id);
  EXPECT_EQ(lab().profileDraft(), first);
  // A built-in, or a profile the library doesn't hold, is not kept.
  const DeviceProfile& builtIn = lab().builtInProfiles().front();
  EXPECT_NE(lab().profileDraftFor(builtIn, false), nullptr);
  EXPECT_NE(lab().profileDraftFor(named("Loose"), true), first);
  EXPECT_EQ(lab().profileDraft(), first);

  lab().shownProfileID.set(dial.id);
  EXPECT_EQ(lab().profileDraft(), nullptr);
  EXPECT_FALSE(lab().hasUnsavedProfileDraft());
  lab().shownProfileID.set(board.id);
  const auto fresh = lab().profileDraftFor(*lab().profile(board.id), true);
  EXPECT_FALSE(fresh->isDirty());
  EXPECT_TRUE(fresh->changeNote().empty());

  // Saved from elsewhere (another tool adds to it): the revision rose.
  edit();
  DeviceProfile elsewhere = *lab().profile(board.id);
  elsewhere.author = "another tool";
  lab().saveProfile(elsewhere, "Registered a command");
  EXPECT_EQ(lab().profileDraft(), nullptr);
  EXPECT_FALSE(lab().profileDraftFor(*lab().profile(board.id), true)->isDirty());
  // Another profile saved leaves it.
  edit();
  DeviceProfile other = *lab().profile(dial.id);
  other.author = "me";
  lab().saveProfile(other, "Edited");
  EXPECT_TRUE(lab().hasUnsavedProfileDraft());

  lab().deleteProfile(board.id);
  EXPECT_EQ(lab().profileDraft(), nullptr);
}

// Saving the draft as the editor does, but the file first: a file that
// can't be written leaves the library and the draft as they were and says
// so; an empty note is "Edited".
TEST_F(ProfileLibraryTest, SavingTheShownDraftWritesItsFileFirstAndAFailureChangesNothing) {
  EXPECT_TRUE(lab().saveProfileDraft());  // nothing to save
  lab().saveProfile(named("Board"), "Created");
  const UUID id = lab().profiles()[0].id;
  lab().shownProfileID.set(id);
  const auto draft = lab().profileDraftFor(lab().profiles()[0], true);
  draft->change([](DeviceProfile& p) { p.commands.push_back(command("Blink", VerificationStatus::candidate)); });
  EXPECT_TRUE(lab().hasUnsavedProfileDraft());

  // A folder where the file goes: the write fails, whoever runs the test.
  fs::remove(profileFile(id));
  fs::create_directory(profileFile(id));
  const std::size_t lines = model().console.entries().size();
  EXPECT_FALSE(lab().saveProfileDraft());
  EXPECT_EQ(lab().profiles()[0].revision, 1);
  EXPECT_TRUE(lab().profiles()[0].commands.empty());
  EXPECT_EQ(lab().profileDraft(), draft);
  EXPECT_TRUE(lab().hasUnsavedProfileDraft());
  ASSERT_EQ(model().console.entries().size(), lines + 1);
  EXPECT_EQ(lastLine().first, Level::error);
  EXPECT_EQ(lastLine().second.rfind("Couldn't save profile Board: ", 0), 0u) << lastLine().second;

  fs::remove(profileFile(id));
  EXPECT_TRUE(lab().saveProfileDraft());
  EXPECT_EQ(lab().profileDraft(), nullptr);
  const DeviceProfile& saved = lab().profiles()[0];
  EXPECT_EQ(saved.revision, 2);
  EXPECT_EQ(saved.changeLog.back().note, "Edited");
  ASSERT_EQ(saved.commands.size(), 1u);
  const DeviceProfile onDisk = DeviceProfile::decode(readFileLimited(profileFile(id), Lab::maxImportBytes));
  EXPECT_EQ(onDisk, saved);
}

TEST_F(ProfileLibraryTest, IndicatorCommandsAreTheSendableLightsOfTheDevicesProfilesInOrder) {
  const USBDevice lamp = testing::listedDevice(4, "Lamp", 0x0004);
  model().upsertDevice(lamp);
  DeviceProfile a = named("A", 0x0004);
  a.commands = {command("LED on", VerificationStatus::documented, "Manual"),
                command("LED reset", VerificationStatus::verified, "", CommandCategory::led, SafetyClass::stateChanging),
                command("Status light", VerificationStatus::candidate, "", CommandCategory::indicator),
                command("Beep", VerificationStatus::verified, "", CommandCategory::buzzer),
                command("Light", VerificationStatus::verified, "", CommandCategory::illumination),
                command("LED read", VerificationStatus::verified, "", CommandCategory::led, SafetyClass::readOnly)};
  DeviceProfile b = named("B", 0x0004);
  b.commands = {command("Ready light", VerificationStatus::verified, "", CommandCategory::indicator)};
  DeviceProfile other = named("0 other device", 0x0005);
  other.commands = {command("LED on", VerificationStatus::verified)};
  for (const auto* p : {&b, &a, &other}) lab().saveProfile(*p, "");

  std::vector<std::pair<std::string, std::string>> offered;
  for (const auto& [profile, c] : lab().indicatorCommands(lamp.id)) offered.emplace_back(profile->name, c->name);
  EXPECT_EQ(offered, (std::vector<std::pair<std::string, std::string>>{
                         {"A", "LED on"}, {"A", "LED read"}, {"B", "Ready light"}}));
  EXPECT_TRUE(lab().indicatorCommands(99).empty());
}

}  // namespace pollwick::profile_library_test
