// The toolkit pages: the SDK Generator with "C — libusb" for the built-in
// profile and a refused hand-picked sample; the extensions manager with
// signed, unsigned and failed packages and its Available segment; the
// biometric toolkit's checklist of a keyboard, and the page without a
// device.

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>

#include "../app_lab/lab_devices.hpp"
#include "../extensions/package_builder.hpp"
#include "app_model_world.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/extensions/ed25519.hpp"
#include "pollwick/extensions/extension_loader.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_toolkit/toolkit_views.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace toolkit_screens {

// The built-in profiles alone (the library on disk is the other screens').
testing::AppModelWorld& plainWorld() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    made.model->lab().profiles.set({});
  });
}

void chooseTarget(QWidget* page, const QString& title) {
  auto* target = page->findChild<QComboBox*>(QStringLiteral("targetPicker"));
  const int index = target->findText(title);
  target->setCurrentIndex(index);
  Q_EMIT target->activated(index);
}

// Signed with a trusted key, signed with an unknown key, unsigned, and a
// package whose manifest doesn't read.
testing::AppModelWorld& extensionsWorld() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    Lab& lab = made.model->lab();
    const auto directory = lab.extensions().directory();
    const Ed25519::PrivateKey trusted = Ed25519::PrivateKey::generate();
    auto manifest = extensions_test::manifestFor("org.example.trusted");
    manifest.name = "Vendor Decoders";
    manifest.version = "2.3";
    manifest.kinds = {ExtensionKind::protocolDecoder, ExtensionKind::deviceProfile};
    extensions_test::writePackage(directory / "org.example.trusted.pollwickext", manifest);
    ExtensionLoader::sign(directory / "org.example.trusted.pollwickext", trusted);
    manifest = extensions_test::manifestFor("org.example.untrusted");
    manifest.name = "Community Profiles";
    manifest.api = {1, 3};
    manifest.releases = {{"1.0", "2026-10-02", "First release."}, {"0.9", "2026-09-14", "Preview."}};
    extensions_test::writePackage(directory / "org.example.untrusted.pollwickext", manifest);
    ExtensionLoader::sign(directory / "org.example.untrusted.pollwickext", Ed25519::PrivateKey::generate());
    extensions_test::writePackage(directory / "org.example.unsigned.pollwickext",
                                  extensions_test::manifestFor("org.example.unsigned"));
    extensions_test::put(directory / "broken-package.pollwickext" / "extension.json", "{\"format\": 1");
    const auto signature = ExtensionSignature::decode(
        extensions_test::contents(directory / "org.example.trusted.pollwickext" / "signature.json"));
    lab.extensions().setTrustedKeys({signature.publicKey});
    lab.extensions().reload(false);
    (void)lab.extensions().setEnabled("org.example.trusted", true);
    lab.extensionsRevision.set(lab.extensionsRevision() + 1);
  });
}

ui::ExtensionsView* extensionsPage(int tab, std::optional<std::string> selected) {
  auto* view = new ui::ExtensionsView(*extensionsWorld().model, systemDialogs());
  view->setTab(tab);
  view->select(std::move(selected));
  return view;
}

// A keyboard with its cached descriptors loaded, marked biometric.
testing::AppModelWorld& keyboardWorld() {
  return testing::worldFor<struct Tag>([](testing::AppModelWorld& made) {
    const USBDevice keyboard = made.attach(testing::keyboardDevice());
    bool loaded = false;
    made.model->loadCachedDescriptors(keyboard, [&loaded] { loaded = true; });
    for (int i = 0; i < 5000 && !loaded; ++i) {
      made.world->runReady();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    made.model->lab().setBiometric(keyboard, true);
  });
}

}  // namespace toolkit_screens

void addToolkitScreens(std::vector<Screen>& screens) {
  using namespace toolkit_screens;
  screens.push_back({"sdk-generator-c-libusb", QSize(1100, 640),
                     [] { return new ui::SDKGeneratorView(*plainWorld().model, systemDialogs()); },
                     [](QWidget* page) { chooseTarget(page, QStringLiteral("C — libusb")); }});
  screens.push_back({"sdk-generator-not-generated", QSize(1000, 560),
                     [] { return new ui::SDKGeneratorView(*plainWorld().model, systemDialogs()); },
                     [](QWidget* page) {
                       chooseTarget(page, QStringLiteral("Python — classic sample"));
                       QApplication::processEvents();
                       page->findChild<QCheckBox*>(QStringLiteral("allGeneratable"))->setChecked(false);
                     }});
  screens.push_back({"extensions-installed", QSize(1000, 620),
                     [] { return extensionsPage(0, std::string("ext:org.example.untrusted")); }, {}});
  screens.push_back({"extensions-failed", QSize(900, 520),
                     [] { return extensionsPage(0, std::string("ext:broken-package")); }, {}});
  screens.push_back({"extensions-available", QSize(1000, 560), [] { return extensionsPage(1, std::nullopt); }, {}});
  screens.push_back({"biometric-keyboard-checklist", QSize(1000, 900),
                     [] { return new ui::BiometricToolkitView(*keyboardWorld().model, systemDialogs()); }, {}});
  screens.push_back({"biometric-no-device", QSize(760, 480), [] {
                       static auto empty = std::make_unique<testing::AppModelWorld>();
                       return new ui::BiometricToolkitView(*empty->model, systemDialogs());
                     }, {}});
}

}  // namespace pollwick::screens
