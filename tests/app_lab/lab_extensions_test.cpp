// Extensions in the workspace: installing and removing packages with their
// console lines and the revision, the enabled packages' profiles in the
// look-ups, safe mode for one launch with Shift held, and the marker a
// crash during loading leaves.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../extensions/package_builder.hpp"
#include "lab_devices.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "scoped_environment.hpp"
#include "text_files.hpp"

namespace pollwick::lab_extensions_test {
namespace fs = std::filesystem;
using Level = ConsoleEntry::Level;
using extensions_test::manifestFor;
using extensions_test::profileText;
using extensions_test::writePackage;

class LabExtensionsTest : public ::testing::Test {
 protected:
  // A package with one profile, written outside the workspace; the profile
  // is kept in `profile_`.
  fs::path package(const std::string& identifier, std::int64_t apiMin = 1) {
    ExtensionManifest m = manifestFor(identifier);
    m.api = {apiMin, apiMin};
    m.contents.profiles = {"blink.json"};
    const std::string text = profileText();
    profile_ = DeviceProfile::decode(std::string_view(text));
    const fs::path folder = xdg_.root() / "sources" / (identifier + ".pollwickext");
    writePackage(folder, m, {{"blink.json", text}});
    return folder;
  }
  // A launch of the program, with Shift held or not.
  std::unique_ptr<testing::AppModelWorld> launch(bool shift = false) {
    return std::make_unique<testing::AppModelWorld>(
        [shift](AppModelEnvironment& environment) { environment.extensionsSafeMode = shift; });
  }
  static std::vector<std::pair<Level, std::string>> linesSince(const AppModel& model, std::size_t from) {
    std::vector<std::pair<Level, std::string>> out;
    const auto& all = model.console.entries();
    for (std::size_t i = from; i < all.size(); ++i) out.emplace_back(all[i].level, all[i].message);
    return out;
  }

  testing::TemporaryXDGFolders xdg_;
  DeviceProfile profile_;
};

TEST_F(LabExtensionsTest, InstallsWithTheirSignatureWordAndEachChangeRaisesTheRevision) {
  auto w = launch();
  Lab& lab = w->model->lab();
  const fs::path installed = ExtensionRegistry::defaultDirectory() / "org.example.blink.pollwickext";

  lab.installExtension(package("org.example.blink"));
  EXPECT_EQ(linesSince(*w->model, 0), (std::vector<std::pair<Level, std::string>>{
                                          {Level::info, "Installed extension Test org.example.blink 1.0 (Unsigned)."}}));
  ASSERT_EQ(lab.extensions().entries().size(), 1u);
  EXPECT_FALSE(lab.extensions().entries()[0].enabled);
  EXPECT_EQ(lab.profile(profile_.id), nullptr);
  EXPECT_EQ(lab.extensionsRevision(), 1);

  // An interface version this program does not offer: nothing installed.
  lab.installExtension(package("org.example.future", 99));
  const auto refused = linesSince(*w->model, 1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].first, Level::error);
  EXPECT_EQ(refused[0].second.rfind("Couldn't install extension: Needs extension API 99", 0), 0u) << refused[0].second;
  EXPECT_EQ(lab.extensions().entries().size(), 1u);
  EXPECT_EQ(lab.extensionsRevision(), 2);

  // An unknown id: no line, only the revision rises.
  lab.uninstallExtension("org.example.unknown");
  EXPECT_EQ(w->model->console.entries().size(), 2u);
  EXPECT_EQ(lab.extensionsRevision(), 3);
  EXPECT_TRUE(fs::is_directory(installed));

  lab.uninstallExtension("org.example.blink");
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_TRUE(lab.extensions().entries().empty());
  EXPECT_EQ(w->model->console.entries().size(), 2u);
  EXPECT_EQ(lab.extensionsRevision(), 4);
}

TEST_F(LabExtensionsTest, ShiftStartsOneLaunchInSafeModeAndTheNextEnablesAgain) {
  {
    auto w = launch();
    Lab& lab = w->model->lab();
    lab.installExtension(package("org.example.blink"));
    ASSERT_FALSE(lab.extensions().setEnabled("org.example.blink", true).has_value());
    lab.extensionsRevision.set(lab.extensionsRevision() + 1);
    const DeviceProfile* found = lab.profile(profile_.id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "Blinker");
    const USBDevice blinker = w->attach(testing::widgetBuilder(0x0001, "Blinker").build());
    ASSERT_EQ(lab.profilesFor(blinker).size(), 1u);
    EXPECT_EQ(lab.profilesFor(blinker)[0], found);

    // A library profile with the same id hides the extension's.
    DeviceProfile mine = profile_;
    mine.name = "Mine";
    lab.saveProfile(mine, "");
    EXPECT_EQ(lab.profile(profile_.id)->name, "Mine");
    lab.deleteProfile(profile_.id);
    w->settings->flush();
  }
  {
    auto w = launch(true);
    Lab& lab = w->model->lab();
    EXPECT_TRUE(lab.extensions().safeMode());
    EXPECT_EQ(lab.extensions().safeModeReason(), std::string(ExtensionRegistry::forcedSafeModeReason));
    ASSERT_EQ(lab.extensions().entries().size(), 1u);
    EXPECT_FALSE(lab.extensions().entries()[0].enabled);
    EXPECT_EQ(lab.profile(profile_.id), nullptr);
  }
  auto w = launch();
  EXPECT_FALSE(w->model->lab().extensions().safeMode());
  EXPECT_NE(w->model->lab().profile(profile_.id), nullptr);
}

TEST_F(LabExtensionsTest, AMarkerLeftByALoadThatNeverFinishedStartsEveryPackageDisabled) {
  {
    auto w = launch();
    w->model->lab().installExtension(package("org.example.blink"));
    ASSERT_FALSE(w->model->lab().extensions().setEnabled("org.example.blink", true).has_value());
    w->settings->flush();
  }
  testing::writeFileText(ExtensionRegistry::defaultDirectory() / ".loading", "");
  auto w = launch();
  const ExtensionRegistry& registry = w->model->lab().extensions();
  EXPECT_TRUE(registry.safeMode());
  EXPECT_EQ(registry.safeModeReason(), std::string(ExtensionRegistry::markerSafeModeReason));
  ASSERT_EQ(registry.entries().size(), 1u);
  EXPECT_FALSE(registry.entries()[0].enabled);
  EXPECT_EQ(w->model->lab().profile(profile_.id), nullptr);
  EXPECT_FALSE(fs::exists(ExtensionRegistry::defaultDirectory() / ".loading"));
}

}  // namespace pollwick::lab_extensions_test
