// The extensions manager's rules over a real Lab and registry: keys, the
// detail for a key, row texts of loaded and failed packages, the
// compatibility and digest texts, and trusting only the key that was shown.

#include <gtest/gtest.h>

#include "../extensions/package_builder.hpp"
#include "app_model_world.hpp"
#include "pollwick/app_toolkit/extension_texts.hpp"
#include "pollwick/extensions/ed25519.hpp"
#include "pollwick/extensions/extension_loader.hpp"
#include "scoped_environment.hpp"

namespace pollwick::extension_texts_test {
using extensions_test::manifestFor;
using extensions_test::put;
using extensions_test::writePackage;

class ExtensionTextsTest : public ::testing::Test {
 protected:
  Lab& lab() { return w_.model->lab(); }
  std::filesystem::path folder(const std::string& name) { return lab().extensions().directory() / name; }
  const ExtensionRegistry::Entry& entry(const std::string& id) {
    for (const auto& e : lab().extensions().entries()) {
      if (e.id == id) return e;
    }
    throw std::runtime_error("no entry " + id);
  }

  testing::TemporaryXDGFolders folders_;
  testing::AppModelWorld w_;
};

TEST_F(ExtensionTextsTest, KeysRowsAndDetailsOfLoadedAndFailedPackages) {
  writePackage(folder("org.example.good.pollwickext"), manifestFor("org.example.good"));
  put(folder("broken.pollwickext") / "extension.json", "{");
  const auto before = lab().extensionsRevision();
  toolkit::reloadExtensions(lab());
  EXPECT_EQ(lab().extensionsRevision(), before + 1);

  const auto& good = entry("org.example.good");
  const auto row = toolkit::rowTexts(good);
  EXPECT_EQ(row.title, "Test org.example.good");
  EXPECT_EQ(row.subtitle, "1.0 · Unsigned");
  EXPECT_TRUE(row.switchEnabled);
  EXPECT_FALSE(row.failed);

  const auto& broken = entry("broken");
  const auto failed = toolkit::rowTexts(broken);
  EXPECT_EQ(failed.title, "broken");
  EXPECT_EQ(failed.subtitle, "Failed to load");
  EXPECT_TRUE(failed.failed);
  EXPECT_FALSE(failed.switchEnabled);
  EXPECT_EQ(toolkit::stateText(broken), "Disabled");

  // Keys name modules of the whole catalogue and installed entries.
  EXPECT_EQ(toolkit::extensionKey(broken), "ext:broken");
  EXPECT_EQ(toolkit::resolveSelection("ext:broken", lab().extensions()).entry, &broken);
  const OfficialModule& first = OfficialModule::catalog().front();
  EXPECT_EQ(toolkit::resolveSelection("builtin:" + first.id, lab().extensions()).module, &first);
  for (const auto& key : {std::string("ext:gone"), std::string("builtin:broken"), std::string("broken")}) {
    const auto none = toolkit::resolveSelection(key, lab().extensions());
    EXPECT_EQ(none.module, nullptr) << key;
    EXPECT_EQ(none.entry, nullptr) << key;
  }
  for (const OfficialModule* m : toolkit::builtInModules()) {
    EXPECT_EQ(m->availability.kind, OfficialModule::Availability::Case::builtIn);
  }

  toolkit::setExtensionEnabled(lab(), "org.example.good", true);
  EXPECT_TRUE(entry("org.example.good").enabled);
  EXPECT_EQ(lab().extensionsRevision(), before + 2);
}

TEST(ExtensionTexts, CompatibilityDigestAvailabilityAndKinds) {
  ExtensionManifest m = manifestFor("a.b");
  m.api = {1, 3};
  EXPECT_EQ(toolkit::compatibilityText(m), "API 1…3 (this Pollwick: 1)");
  EXPECT_EQ(toolkit::digestText("0123456789abcdef0123"), "0123456789abcdef…");
  EXPECT_EQ(toolkit::digestText("abc"), "abc…");
  OfficialModule module;
  module.availability = OfficialModule::Availability::builtIn(FeatureStatus::experimental);
  EXPECT_EQ(toolkit::availabilityText(module), "Built in · Experimental");
  module.availability = OfficialModule::Availability::notAvailable("Needs hardware.");
  EXPECT_EQ(toolkit::availabilityText(module), "Needs hardware.");
  EXPECT_EQ(toolkit::kindsLine({ExtensionKind::deviceProfile, ExtensionKind::protocolDecoder}),
            "Device Profile, Protocol Decoder");
  for (int tab : {2, 3, -1}) EXPECT_EQ(toolkit::extensionsTab(tab), toolkit::ExtensionsTab::updates);
}

TEST_F(ExtensionTextsTest, TrustKeyTrustsOnlyTheKeyThatWasShown) {
  const auto package = folder("org.example.signed.pollwickext");
  writePackage(package, manifestFor("org.example.signed"));
  ExtensionLoader::sign(package, Ed25519::PrivateKey::generate());
  toolkit::reloadExtensions(lab());
  const auto shown = entry("org.example.signed");
  ASSERT_EQ(shown.loaded->signature.kind, SignatureState::Case::untrustedKey);
  const std::string fingerprint = shown.loaded->signature.text;

  // Re-signed with another key after the page drew: nothing is trusted.
  ExtensionLoader::sign(package, Ed25519::PrivateKey::generate());
  EXPECT_FALSE(toolkit::trustShownKey(lab(), shown, fingerprint));
  EXPECT_TRUE(lab().extensions().trustedKeys().empty());

  toolkit::reloadExtensions(lab());
  const auto current = entry("org.example.signed");
  const auto revision = lab().extensionsRevision();
  EXPECT_TRUE(toolkit::trustShownKey(lab(), current, current.loaded->signature.text));
  EXPECT_EQ(lab().extensionsRevision(), revision + 1);
  EXPECT_EQ(entry("org.example.signed").loaded->signature.title(), "Signed (trusted)");

  // An unreadable signature file does nothing.
  std::filesystem::remove(package / "signature.json");
  EXPECT_FALSE(toolkit::trustShownKey(lab(), current, current.loaded->signature.text));
}

}  // namespace pollwick::extension_texts_test
