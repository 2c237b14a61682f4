// The Device Profiles page: the library with its three sections and each
// built tab of a library profile's editor, a read-only built-in, and the
// page with nothing selected at a small size.

#include <filesystem>
#include <memory>

#include "../extensions/package_builder.hpp"
#include "app_model_world.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace profiles_screens {

DeviceProfile keyboardProfile() {
  DeviceProfile p = DeviceProfile::make(
      UUID::random(), "Pollwick Keys & Lights", "Pollwick Labs", 0x1209, 0x0002, {0x0100, 0x0110},
      {InterfaceDefinition{.number = 0,
                           .alternateSetting = 0,
                           .interfaceClass = 3,
                           .interfaceSubClass = 1,
                           .interfaceProtocol = 1,
                           .purpose = "Boot keyboard",
                           .endpoints = {{0x81, TransferType::interrupt, 8, 10, "Key reports"}}},
       InterfaceDefinition{.number = 1,
                           .alternateSetting = 0,
                           .interfaceClass = 0xFF,
                           .purpose = "",
                           .endpoints = {{0x02, TransferType::bulk, 512, 0, "LED frames"},
                                         {0x83, TransferType::bulk, 512, 0, ""}}},
       InterfaceDefinition{.number = 2, .alternateSetting = 1, .interfaceClass = 0xFE, .interfaceSubClass = 1}},
      "Report 1: 8 bytes, byte 0 modifiers.\nReport 2: LED state, bit 0 caps lock.", {}, {}, {},
      SafetyPolicy{.isBiometricDevice = false, .allowPayloadCapture = true, .allowCommands = true,
                   .minimumCommandIntervalMs = 100, .maximumSafetyClass = SafetyClass::stateChanging},
      {DocumentationLink{UUID::random(), DocumentationLink::Kind::datasheet, "Controller datasheet",
                         "https://example.org/datasheet.pdf"},
       DocumentationLink{UUID::random(), DocumentationLink::Kind::captureFile, "Boot capture",
                         "/home/ada/captures/boot.pollwickcapture"}},
      SDKResearch{.officialSDKAvailable = SDKResearch::Answer::yes,
                  .sdkName = "Keys SDK 2.1",
                  .supportedOperatingSystems = "Linux, Windows",
                  .macOSSupported = SDKResearch::Answer::no,
                  .publicProtocolSpecification = SDKResearch::Answer::unknown,
                  .licenseNotes = "Redistribution needs a written licence."},
      "Ada", Date::fromUnixSeconds(1'797'400'000));
  p.commands.resize(3);
  p.recordChange("Named the endpoints", Date::fromUnixSeconds(1'797'420'000));
  p.recordChange("Added the LED interface", Date::fromUnixSeconds(1'797'440'000));
  return p;
}

struct World {
  testing::AppModelWorld world;
  UUID keyboard;
  UUID reader;
};

World& world() {
  static const auto w = [] {
    auto made = std::make_unique<World>();
    Lab& lab = made->world.model->lab();
    const DeviceProfile keys = keyboardProfile();
    made->keyboard = keys.id;
    lab.saveProfile(keys, "Created");
    DeviceProfile reader = DeviceProfile::make(UUID::random(), "Vein Reader with a rather long model name", "Maker",
                                               0x04A4, 0x005B, {}, {}, "", {}, {}, {}, SafetyPolicy{}, {}, {}, "",
                                               Date::fromUnixSeconds(1'797'400'000));
    made->reader = reader.id;
    lab.saveProfile(reader, "Created");
    // An enabled extension with a profile of its own.
    ExtensionManifest manifest = extensions_test::manifestFor("org.example.blink");
    manifest.contents.profiles = {"blink.json"};
    const std::filesystem::path package = xdg::dataHome() / "screens-sources" / "org.example.blink.pollwickext";
    extensions_test::writePackage(package, manifest, {{"blink.json", extensions_test::profileText()}});
    lab.installExtension(package);
    (void)lab.extensions().setEnabled("org.example.blink", true);
    lab.extensionsRevision.set(lab.extensionsRevision() + 1);
    return made;
  }();
  return *w;
}

ui::ProfilesView* page(const std::optional<UUID>& selected, int tab) {
  static ui::QtDialogs dialogs;
  auto* view = new ui::ProfilesView(*world().world.model, dialogs);
  view->select(selected);
  if (view->editor() && tab >= 0) view->editor()->setTab(tab);
  return view;
}

}  // namespace profiles_screens

void addProfilesScreens(std::vector<Screen>& screens) {
  using namespace profiles_screens;
  const QSize size(960, 620);
  screens.push_back({"profiles-library", size, [] { return page(world().keyboard, 2); }, {}});
  screens.push_back({"profiles-general", size, [] { return page(world().keyboard, 0); }, {}});
  screens.push_back({"profiles-interfaces", size, [] { return page(world().keyboard, 1); }, {}});
  screens.push_back({"profiles-safety", size, [] { return page(world().reader, 5); }, {}});
  screens.push_back({"profiles-documentation", size, [] { return page(world().keyboard, 6); }, {}});
  screens.push_back({"profiles-history", size, [] { return page(world().keyboard, 7); }, {}});
  screens.push_back({"profiles-read-only", size, [] {
                       return page(world().world.model->lab().builtInProfiles().front().id, 0);
                     }, {}});
  screens.push_back({"profiles-none-selected-small", QSize(640, 420), [] { return page(std::nullopt, -1); }, {}});
  // Edited at a small size: the note field, Revert and Save in the header,
  // the tab picker wrapped.
  screens.push_back({"profiles-editing-small", QSize(640, 480), [] {
                       ui::ProfilesView* view = page(world().keyboard, 0);
                       view->editor()->changeDraft([](DeviceProfile& p) { p.name += " (bench unit)"; });
                       return view;
                     }, {}});
}

}  // namespace pollwick::screens
