// The Device Profiles page: the library with its three sections and each
// built tab of a library profile's editor, a read-only built-in, and the
// page with nothing selected at a small size.

#include <filesystem>
#include <memory>

#include <QScrollArea>
#include <QScrollBar>

#include "../extensions/package_builder.hpp"
#include "app_model_world.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/app_profiles/command_library.hpp"
#include "pollwick/ui_profiles/command_tabs.hpp"
#include "pollwick/ui_profiles/panes.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"
#include "pollwick/ui_profiles/profiles_view.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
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
  const auto command = [&](std::string name, CommandCategory category, CommandTransport transport, Bytes payload,
                           VerificationStatus status, SafetyClass safety) {
    CommandDefinition c = command_library::newCommand(p, UUID::random());
    c.name = std::move(name);
    c.category = category;
    c.transport = transport;
    c.payload = std::move(payload);
    c.verification = status;
    c.safety = safety;
    c.sourceReference = status == VerificationStatus::observed ? "" : "Keys SDK 2.1, section 4";
    p.commands.push_back(std::move(c));
    return &p.commands.back();
  };
  p.commands.reserve(6);
  CommandDefinition* red = command("LED Red", CommandCategory::led, CommandTransport::hidOutputReport(2),
                                   {0x02, 0x01, 0xFF, 0x00, 0x00}, VerificationStatus::verified, SafetyClass::indicator);
  red->lastVerified = Date::fromUnixSeconds(1'797'430'000);
  red->records = {
      VerificationRecord{.id = UUID::random(), .date = Date::fromUnixSeconds(1'797'425'000),
                         .method = VerificationRecord::Method::sentAndObserved,
                         .outcome = VerificationRecord::Outcome::confirmed, .observedEffect = "LED turned red",
                         .note = "Bench unit, rev 0110"},
      VerificationRecord{.id = UUID::random(), .date = Date::fromUnixSeconds(1'797'428'000),
                         .method = VerificationRecord::Method::repeatedObservation,
                         .outcome = VerificationRecord::Outcome::failed}};
  red->history = {"2026-12-16 09:10 Observed \u2192 Documented", "2026-12-16 10:20 Documented \u2192 Verified"};
  command("LED Green", CommandCategory::led, CommandTransport::hidOutputReport(2), {0x02, 0x01, 0x00, 0xFF, 0x00},
          VerificationStatus::documented, SafetyClass::indicator);
  command("Read Status", CommandCategory::status, CommandTransport::hidGetFeatureReport(3, 16), {},
          VerificationStatus::candidate, SafetyClass::readOnly);
  command("Beep", CommandCategory::buzzer, CommandTransport::control({0x21, 0x09, 0x0300, 0x0001, 2}), {0x03, 0x10},
          VerificationStatus::observed, SafetyClass::stateChanging);
  command("Write Calibration", CommandCategory::diagnostic, CommandTransport::bulkOut(), {0xC0, 0x01, 0x02},
          VerificationStatus::rejected, SafetyClass::persistentWrite);
  ProfileFeature led = command_library::newFeature(ProfileFeature::Kind::led, UUID::random());
  led.name = "Status LED";
  led.actions[ProfileFeature::Action::on] = p.commands[0].id;
  led.actions[ProfileFeature::Action::off] = p.commands[1].id;
  led.colorCommands = {{"Green", p.commands[1].id}, {"Red", p.commands[0].id}};
  led.brightnessCommands = {{10, p.commands[0].id}};
  p.features = {led};
  ResponseDecoder status = command_library::newDecoder(UUID::random());
  status.name = "Status report";
  status.endpointAddress = 0x81;
  status.prefix = {0x03};
  status.length = 16;
  command_library::addField(status);
  command_library::addField(status);
  status.fields[0].name = "mode";
  status.fields[0].values = {{"0", "Idle"}, {"1", "Busy"}};
  status.fields[1].encoding = ResponseDecoder::Field::Encoding::bits;
  status.fields[1].bitWidth = 3;
  p.decoders = {status};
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
  auto* view = new ui::ProfilesView(*world().world.model, systemDialogs());
  view->select(selected);
  if (view->editor() && tab >= 0) view->editor()->setTab(tab);
  return view;
}

}  // namespace profiles_screens

void addProfilesScreens(std::vector<Screen>& screens) {
  using namespace profiles_screens;
  const QSize size(960, 620);
  screens.push_back({"profiles-library", size, [] { return page(world().keyboard, 2); }, {}});
  screens.push_back({"profiles-features", size, [] { return page(world().keyboard, 3); }, {}});
  screens.push_back({"profiles-decoders", size, [] { return page(world().keyboard, 4); }, {}});
  screens.push_back({"profiles-command-editor", QSize(560, 680), []() -> QWidget* {
                       const DeviceProfile* p = world().world.model->lab().profile(world().keyboard);
                       return new ui::CommandEditorSheet(p->commands[0], {});
                     },
                     [](QWidget* sheet) {
                       // Scrolled down to the verification and the records.
                       auto* scroll = sheet->findChild<QScrollArea*>();
                       scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                     }});
  screens.push_back({"profiles-command-compare", QSize(520, 320), []() -> QWidget* {
                       const DeviceProfile* p = world().world.model->lab().profile(world().keyboard);
                       return new ui::CommandCompareSheet(p->commands[0], p->commands[1]);
                     }, {}});
  screens.push_back({"profiles-general", size, [] { return page(world().keyboard, 0); }, {}});
  screens.push_back({"profiles-interfaces", size, [] { return page(world().keyboard, 1); }, {}});
  screens.push_back({"profiles-safety", size, [] { return page(world().reader, 5); }, {}});
  screens.push_back({"profiles-documentation", size, [] { return page(world().keyboard, 6); }, {}});
  screens.push_back({"profiles-history", size, [] { return page(world().keyboard, 7); }, {}});
  screens.push_back({"profiles-read-only", size, [] {
                       return page(world().world.model->lab().builtInProfiles().front().id, 0);
                     }, {}});
  screens.push_back({"profiles-none-selected-small", QSize(640, 420), [] { return page(std::nullopt, -1); }, {}});
  // The Safety tab in the smallest window, the inspector switched on: it
  // steps aside for the tab.
  screens.push_back({"profiles-safety-980x600", QSize(980, 600),
                     [] {
                       AppModel& model = *world().world.model;
                       model.lab().shownProfileID.set(world().reader);
                       model.showInspector.set(true);
                       return areaMainWindow(
                           model,
                           [](ui::PaneRegistry& panes) {
                             ui::devices::registerPanes(panes);
                             ui::profiles::registerPanes(panes);
                           },
                           WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
                     },
                     [](QWidget* window) {
                       auto* view = dynamic_cast<ui::ProfilesView*>(static_cast<ui::MainWindow*>(window)->pane());
                       if (view != nullptr && view->editor() != nullptr) view->editor()->setTab(5);
                     }});
  // Edited at a small size: the note field, Revert and Save in the header,
  // the tab picker wrapped.
  screens.push_back({"profiles-editing-small", QSize(640, 480), [] {
                       ui::ProfilesView* view = page(world().keyboard, 0);
                       view->editor()->changeDraft([](DeviceProfile& p) { p.name += " (bench unit)"; });
                       return view;
                     }, {}});
}

}  // namespace pollwick::screens
