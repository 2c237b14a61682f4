#include <sys/inotify.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package_builder.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/extensions/extension_registry.hpp"
#include "scoped_environment.hpp"

namespace pollwick::extensions_registry_test {

namespace fs = std::filesystem;
using extensions_test::contents;
using extensions_test::manifestFor;
using extensions_test::profileText;
using extensions_test::put;
using extensions_test::writePackage;

class ExtensionRegistryTest : public ::testing::Test {
 protected:
  testing::TemporaryXDGFolders xdg_;
  std::shared_ptr<ManualExecutor> executor_ = std::make_shared<ManualExecutor>();
  Settings settings_{xdg::settingsFile(), executor_};
  SettingsExtensionStore store_{settings_};
  fs::path directory_ = ExtensionRegistry::defaultDirectory();
  ExtensionRegistry registry_{directory_, store_, [] { return Date{1000}; }};
  fs::path sources_ = xdg_.root() / "sources";

  // A package with one profile, written at <directory>/<folder>.
  fs::path installed(const std::string& folder, const std::string& identifier) {
    ExtensionManifest m = manifestFor(identifier);
    m.contents.profiles = {"blink.json"};
    writePackage(directory_ / folder, m, {{"blink.json", profileText()}});
    return directory_ / folder;
  }

  std::vector<std::string> savedEnabled() const { return settings_.texts(ExtensionRegistry::enabledKey).value_or(std::vector<std::string>{}); }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& e : registry_.entries()) out.push_back(e.id + (e.enabled ? "+" : "-"));
    return out;
  }
};

TEST_F(ExtensionRegistryTest, EntriesInFolderNameOrderWithRefusalsListed) {
  installed("b.pollwickext", "org.example.a");
  installed("a.pollwickext", "org.example.z");
  fs::create_directories(directory_ / "broken.pollwickext");
  put(directory_ / "broken.pollwickext" / "extension.json", "{");
  put(directory_ / "plain.pollwickext", "a file, not a folder");
  fs::create_directories(directory_ / "z\xff.pollwickext");  // a name that is not UTF-8
  installed(".pollwickext", "hidden");          // no name before the extension: not a package
  installed("other.folder", "org.example.other");  // another extension
  fs::create_directories(directory_ / ".pollwick-installing-1234");  // a crashed install's leftover
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"org.example.z-", "org.example.a-", "broken-", "plain-", "z\uFFFD-"}));
  const auto& entries = registry_.entries();
  EXPECT_EQ(entries[0].folder, directory_ / "a.pollwickext");
  EXPECT_EQ(entries[0].lastLoaded, Date{1000});
  EXPECT_EQ(entries[0].loaded->profiles.size(), 1u);
  EXPECT_FALSE(entries[0].error);
  EXPECT_EQ(entries[2].error.value_or("").rfind("extension.json can't be read: ", 0), 0u);
  EXPECT_FALSE(entries[2].lastLoaded);
  EXPECT_FALSE(entries[2].loaded);
  EXPECT_EQ(entries[3].error, "extension.json is missing.");
  EXPECT_FALSE(fs::exists(directory_ / ".pollwick-installing-1234"));
  EXPECT_FALSE(fs::exists(directory_ / ".loading"));
  EXPECT_FALSE(registry_.safeMode());
  // Refused entries cannot be enabled.
  registry_.setEnabled("broken", true);
  EXPECT_TRUE(savedEnabled().empty());
}

// The marker (made and synced to disk) guards a load of packages; a folder
// without packages loads nothing that could fail half-way, and leaves no
// stale marker behind either.
TEST_F(ExtensionRegistryTest, TheLoadingMarkerIsWrittenOnlyWhenThereArePackagesToLoad) {
  fs::create_directories(directory_);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, directory_.c_str(), IN_CREATE), 0);
  const auto markersMade = [&] {
    int made = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->len > 0 && std::string(event->name) == ExtensionRegistry::loadingMarkerName) ++made;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return made;
  };

  registry_.reload();
  EXPECT_EQ(markersMade(), 0);
  put(directory_ / ".loading", "");  // left by a crash
  markersMade();
  registry_.reload();
  EXPECT_TRUE(registry_.safeMode());
  EXPECT_FALSE(fs::exists(directory_ / ".loading"));

  installed("a.pollwickext", "a");
  markersMade();
  registry_.reload();
  EXPECT_EQ(markersMade(), 1);
  EXPECT_FALSE(fs::exists(directory_ / ".loading"));
  ::close(watch);
}

TEST_F(ExtensionRegistryTest, AMarkerLeftByACrashStartsSafeModeAndEmptiesTheEnabledSet) {
  installed("a.pollwickext", "a");
  installed("b.pollwickext", "b");
  registry_.reload();
  registry_.setEnabled("a", true);
  registry_.setEnabled("b", true);
  EXPECT_EQ(savedEnabled(), (std::vector<std::string>{"a", "b"}));
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a+", "b+"}));
  EXPECT_EQ(registry_.enabledProfiles().size(), 2u);

  put(directory_ / ".loading", "");
  registry_.reload();
  EXPECT_TRUE(registry_.safeMode());
  EXPECT_EQ(registry_.safeModeReason(), std::string(ExtensionRegistry::markerSafeModeReason));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a-", "b-"}));
  EXPECT_TRUE(savedEnabled().empty());
  EXPECT_TRUE(registry_.enabledProfiles().empty());
  EXPECT_FALSE(fs::exists(directory_ / ".loading"));
  registry_.setEnabled("b", true);
  EXPECT_EQ(savedEnabled(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(registry_.enabledProfiles().size(), 1u);
  // Written once for the whole turn.
  EXPECT_TRUE(settings_.flush());
  EXPECT_NE(contents(xdg::settingsFile()).find("\"extensions.enabled\""), std::string::npos);
}

TEST_F(ExtensionRegistryTest, SafeModeAskedForKeepsTheSavedSetAndStaysOn) {
  installed("a.pollwickext", "a");
  registry_.reload();
  registry_.setEnabled("a", true);
  registry_.reload(true);
  EXPECT_TRUE(registry_.safeMode());
  EXPECT_EQ(registry_.safeModeReason(), std::string(ExtensionRegistry::forcedSafeModeReason));
  EXPECT_EQ(ids(), (std::vector<std::string>{"a-"}));
  EXPECT_EQ(savedEnabled(), (std::vector<std::string>{"a"}));
  registry_.reload(false);
  EXPECT_EQ(ids(), (std::vector<std::string>{"a+"}));
  EXPECT_TRUE(registry_.safeMode());
  EXPECT_EQ(registry_.safeModeReason(), std::string(ExtensionRegistry::forcedSafeModeReason));
}

TEST_F(ExtensionRegistryTest, TwoFoldersWithOneIdentifier) {
  installed("one.pollwickext", "same");
  installed("two.pollwickext", "same");
  registry_.reload();
  // One signer (none): both copies are enabled at once, as the next reload has them.
  EXPECT_FALSE(registry_.setEnabled("same", true));
  EXPECT_EQ(ids(), (std::vector<std::string>{"same+", "same+"}));
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"same+", "same+"}));
  registry_.setEnabled("same", false);
  EXPECT_EQ(ids(), (std::vector<std::string>{"same-", "same-"}));
}

TEST_F(ExtensionRegistryTest, EnablingOneOfSeveralCopiesPicksTheSignerEnabledBefore) {
  const Ed25519::PrivateKey mine = Ed25519::PrivateKey::generate();
  const Ed25519::PrivateKey stranger = Ed25519::PrivateKey::generate();
  const fs::path own = installed("b.pollwickext", "same");
  ExtensionLoader::sign(own, mine);
  const std::string mineText = ExtensionSignature::decode(contents(own / "signature.json")).publicKey;
  registry_.trust(mineText);
  EXPECT_FALSE(registry_.setEnabled("same", true));
  // Another copy, signed by another key, sorting first.
  const fs::path other = installed("a.pollwickext", "same");
  ExtensionLoader::sign(other, stranger);
  const std::string strangerText = ExtensionSignature::decode(contents(other / "signature.json")).publicKey;
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"same-", "same+"}));

  registry_.setEnabled("same", false);
  EXPECT_EQ(ids(), (std::vector<std::string>{"same-", "same-"}));
  EXPECT_TRUE(savedEnabled().empty());
  EXPECT_FALSE(registry_.setEnabled("same", true));
  EXPECT_EQ(ids(), (std::vector<std::string>{"same-", "same+"}));
  EXPECT_EQ(store_.textMap(ExtensionRegistry::enabledSignersKey).at("same"), mineText);
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"same-", "same+"}));

  // No signer recorded (or none of the copies' own): no choice is made.
  installed("c.pollwickext", "same");
  registry_.reload();
  registry_.setEnabled("same", false);
  store_.setTextMap(ExtensionRegistry::enabledSignersKey, {{"same", "c29tZW9uZSBlbHNl"}});
  const std::optional<ExtensionEnableRefusal> refusal = registry_.setEnabled("same", true);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->copies, (std::vector<ExtensionEnableRefusal::Copy>{
                                 {other, strangerText}, {own, mineText}, {directory_ / "c.pollwickext", ""}}));
  EXPECT_EQ(refusal->message(),
            "Several copies of same are installed with different signers: a.pollwickext (signed by key " +
                ExtensionLoader::fingerprint(strangerText) + "), b.pollwickext (signed by key " +
                ExtensionLoader::fingerprint(mineText) +
                "), c.pollwickext (unsigned). Remove the copies you don't want, then enable it again.");
  EXPECT_EQ(ids(), (std::vector<std::string>{"same-", "same-", "same-"}));
  EXPECT_TRUE(savedEnabled().empty());
  EXPECT_EQ(store_.textMap(ExtensionRegistry::enabledSignersKey).at("same"), "c29tZW9uZSBlbHNl");
}

TEST_F(ExtensionRegistryTest, EnablingIsTiedToTheSigner) {
  const Ed25519::PrivateKey mine = Ed25519::PrivateKey::generate();
  const Ed25519::PrivateKey stranger = Ed25519::PrivateKey::generate();
  const fs::path folder = installed("a.pollwickext", "a");
  ExtensionLoader::sign(folder, mine);
  registry_.reload();
  registry_.setEnabled("a", true);
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a+"}));

  struct Case {
    std::string name;
    const Ed25519::PrivateKey* key;  // nothing: unsigned
    bool enabled;
  };
  const std::vector<Case> cases = {
      {"another key", &stranger, false},
      {"no signature where there was one", nullptr, false},
      {"the first key again", &mine, true},  // the recorded signer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "signature.json");
    if (c.key) ExtensionLoader::sign(folder, *c.key);
    registry_.reload();
    EXPECT_EQ(ids(), (std::vector<std::string>{c.enabled ? "a+" : "a-"}));
    EXPECT_EQ(savedEnabled(), (std::vector<std::string>{"a"}));  // the saved set is unchanged
  }
  // Enabled again by the user with the key it now has.
  registry_.setEnabled("a", true);
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a+"}));
  // An unsigned package enabled unsigned stays enabled; signed later, it does not.
  fs::remove(folder / "signature.json");
  registry_.reload();
  registry_.setEnabled("a", true);
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a+"}));
  ExtensionLoader::sign(folder, stranger);
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a-"}));
  // An identifier in the enabled set with no signer recorded is not trusted to be the same package.
  store_.setTextMap(ExtensionRegistry::enabledSignersKey, {});
  fs::remove(folder / "signature.json");
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a-"}));
}

TEST_F(ExtensionRegistryTest, TrustingAKeyReloadsAndMarksItsPackagesTrusted) {
  const Ed25519::PrivateKey key = Ed25519::PrivateKey::generate();
  const fs::path folder = installed("a.pollwickext", "a");
  ExtensionLoader::sign(folder, key);
  registry_.reload();
  EXPECT_EQ(registry_.entries().at(0).loaded->signature.kind, SignatureState::Case::untrustedKey);
  const std::string publicKey = ExtensionSignature::decode(contents(folder / "signature.json")).publicKey;
  registry_.trust(publicKey);
  EXPECT_EQ(registry_.entries().at(0).loaded->signature, SignatureState::trusted(publicKey));
  registry_.trust(publicKey);
  EXPECT_EQ(registry_.trustedKeys(), (std::set<std::string>{publicKey}));
  registry_.trust("B");
  const std::set<std::string> both{publicKey, "B"};
  EXPECT_EQ(settings_.texts(ExtensionRegistry::trustedKeysKey), std::vector<std::string>(both.begin(), both.end()));
}

TEST_F(ExtensionRegistryTest, InstallCopiesLinksAsLinksAndReplacesAWholeCopy) {
  ExtensionManifest m = manifestFor("org.example.blink");
  m.contents.profiles = {"profiles/blink.json"};
  m.contents.controlPanels = {"panel.json"};
  const fs::path source = sources_ / "Blink Source";
  writePackage(source, m, {{"profiles/blink.json", profileText()}, {"notes/readme.txt", "hello"}});
  fs::create_symlink("profiles/blink.json", source / "panel.json");
  ASSERT_EQ(::mkfifo((source / "pipe").c_str(), 0600), 0);

  const LoadedExtension loaded = registry_.install(source);
  EXPECT_EQ(loaded.location, source);
  const fs::path destination = directory_ / "org.example.blink.pollwickext";
  EXPECT_TRUE(fs::is_symlink(destination / "panel.json"));
  EXPECT_EQ(fs::read_symlink(destination / "panel.json"), "profiles/blink.json");
  EXPECT_EQ(contents(destination / "notes/readme.txt"), "hello");
  EXPECT_FALSE(fs::exists(fs::symlink_status(destination / "pipe")));
  EXPECT_EQ(ids(), (std::vector<std::string>{"org.example.blink-"}));  // arrives disabled
  EXPECT_EQ(registry_.entries().at(0).loaded->contentDigest, loaded.contentDigest);

  // Enabled, then installed again from a changed source: the old copy is
  // replaced whole and the package stays enabled (same identifier, unsigned
  // both times).
  registry_.setEnabled("org.example.blink", true);
  fs::remove_all(source / "notes");
  put(source / "new.txt", "new");
  registry_.install(source);
  EXPECT_FALSE(fs::exists(destination / "notes"));
  EXPECT_EQ(contents(destination / "new.txt"), "new");
  EXPECT_EQ(ids(), (std::vector<std::string>{"org.example.blink+"}));
  // No temporary sibling is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(directory_)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"org.example.blink.pollwickext"}));
}

TEST_F(ExtensionRegistryTest, InstallRefusesBeforeTouchingAnything) {
  installed("keep.pollwickext", "keep");
  registry_.reload();
  const auto before = extensions_test::snapshot(directory_);
  struct Case {
    std::string identifier;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", " points outside the extension."},
      {".", ". points outside the extension."},
      {"..", ".. points outside the extension."},
      {"a/../../b", "a/../../b points outside the extension."},
      {std::string("evil\0name", 9), std::string("evil\0name", 9) + " points outside the extension."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    const fs::path source = sources_ / "bad";
    fs::remove_all(source);
    writePackage(source, manifestFor(c.identifier));
    try {
      registry_.install(source);
      ADD_FAILURE() << "installed";
    } catch (const ExtensionLoadFailure& failure) {
      EXPECT_EQ(failure.error, ExtensionLoadError::unsafePath(c.identifier));
      EXPECT_EQ(failure.error.description(), c.message);
    }
    EXPECT_EQ(extensions_test::snapshot(directory_), before);
  }
  // The loader's refusal passes through.
  ExtensionManifest m = manifestFor("keep");
  m.contents.profiles = {"gone.json"};
  writePackage(sources_ / "refused", m);
  try {
    registry_.install(sources_ / "refused");
    ADD_FAILURE() << "installed";
  } catch (const ExtensionLoadFailure& failure) {
    EXPECT_EQ(failure.error, ExtensionLoadError::missingFile("gone.json"));
  }
  EXPECT_EQ(extensions_test::snapshot(directory_), before);
}

TEST_F(ExtensionRegistryTest, UninstallMovesToTheTrashAndDisables) {
  installed("a.pollwickext", "a");
  fs::create_directories(directory_ / "broken.pollwickext");
  registry_.reload();
  registry_.setEnabled("a", true);
  registry_.uninstall("a");
  EXPECT_FALSE(fs::exists(directory_ / "a.pollwickext"));
  EXPECT_TRUE(fs::is_directory(xdg::homeTrash() / "files" / "a.pollwickext"));
  EXPECT_TRUE(fs::exists(xdg::homeTrash() / "info" / "a.pollwickext.trashinfo"));
  EXPECT_TRUE(savedEnabled().empty());
  EXPECT_EQ(ids(), (std::vector<std::string>{"broken-"}));

  // A refused entry is trashed; the saved set is left as it was.
  settings_.setTexts(ExtensionRegistry::enabledKey, {"other"});
  registry_.uninstall("broken");
  EXPECT_TRUE(fs::is_directory(xdg::homeTrash() / "files" / "broken.pollwickext"));
  EXPECT_EQ(savedEnabled(), (std::vector<std::string>{"other"}));
  EXPECT_TRUE(registry_.entries().empty());
  registry_.uninstall("unknown");  // nothing
}

TEST_F(ExtensionRegistryTest, SettingsOfTheWrongShapeReadAsEmpty) {
  installed("a.pollwickext", "a");
  settings_.setText(ExtensionRegistry::enabledKey, "a");
  settings_.setValue(ExtensionRegistry::trustedKeysKey, nlohmann::json::array({"k", 3}));
  settings_.setValue(ExtensionRegistry::enabledSignersKey, nlohmann::json::array());
  registry_.reload();
  EXPECT_EQ(ids(), (std::vector<std::string>{"a-"}));
  EXPECT_TRUE(registry_.trustedKeys().empty());
}

}  // namespace pollwick::extensions_registry_test
