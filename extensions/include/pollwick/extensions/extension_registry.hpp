#pragma once

// The extension packages installed in one folder
// ($XDG_DATA_HOME/Pollwick/Extensions), which of them the user enabled, which
// publisher keys the user trusts, and the profiles and decoders the enabled
// packages bring. Main-thread only, like the models that use it.
//
// Start-up is protected by a marker: "<folder>/.loading" exists only while a
// reload loads packages, so finding it means the last load never finished;
// the registry then starts in safe mode with every package disabled.
//
// Enabling is tied to the package's identifier and to the key that signed
// it: beside "extensions.enabled" the settings keep, for each identifier
// the user enabled, the Base64 key that signed the package when it was last
// enabled (empty for an unsigned one), under "extensions.enabledSigners". A package
// whose signer differs from the recorded one (another key, none where there
// was one, or one where none or nothing was recorded) loads disabled until
// the user enables it again, so a stranger's package that reuses an
// identifier never arrives enabled. The recorded signer outlives disabling:
// when several installed copies carry one identifier, enabling it again picks
// the copies signed by that key, and refuses to choose when none is.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/date.hpp"
#include "pollwick/extensions/extension_loader.hpp"

namespace pollwick {

class Settings;

// Where the registry keeps what the user chose. The production store is the
// user's Settings; tests may give their own.
class ExtensionSettings {
 public:
  virtual ~ExtensionSettings() = default;
  // A list of texts; a missing key or a value that is not one reads as empty.
  virtual std::vector<std::string> texts(std::string_view key) const = 0;
  virtual void setTexts(std::string_view key, const std::vector<std::string>& value) = 0;
  // An object of texts; a missing key or a value that is not one reads as
  // empty (members that are not texts are left out).
  virtual std::map<std::string, std::string> textMap(std::string_view key) const = 0;
  virtual void setTextMap(std::string_view key, const std::map<std::string, std::string>& value) = 0;
};

// ExtensionSettings over the user's settings file.
class SettingsExtensionStore final : public ExtensionSettings {
 public:
  // `settings` must outlive the store.
  explicit SettingsExtensionStore(Settings& settings) : settings_(settings) {}

  std::vector<std::string> texts(std::string_view key) const override;
  void setTexts(std::string_view key, const std::vector<std::string>& value) override;
  std::map<std::string, std::string> textMap(std::string_view key) const override;
  void setTextMap(std::string_view key, const std::map<std::string, std::string>& value) override;

 private:
  Settings& settings_;
};

// Why enabling an identifier chose no copy: several installed copies carry
// it, signed by different keys, and none by the key the user enabled it with
// before.
struct ExtensionEnableRefusal {
  struct Copy {
    std::filesystem::path folder;
    std::string signerKey;  // Base64; empty for an unsigned copy
    friend bool operator==(const Copy&, const Copy&) = default;
  };

  std::string id;
  std::vector<Copy> copies;  // in entry order

  // "Several copies of org.example.blink are installed with different
  // signers: a.pollwickext (signed by key 12:34:…), b.pollwickext
  // (unsigned). Remove the copies you don't want, then enable it again."
  std::string message() const;
  friend bool operator==(const ExtensionEnableRefusal&, const ExtensionEnableRefusal&) = default;
};

class ExtensionRegistry {
 public:
  static constexpr std::string_view enabledKey = "extensions.enabled";
  static constexpr std::string_view trustedKeysKey = "extensions.trustedKeys";
  static constexpr std::string_view enabledSignersKey = "extensions.enabledSigners";
  static constexpr std::string_view loadingMarkerName = ".loading";
  static constexpr std::string_view markerSafeModeReason =
      "The last extension load didn't finish. Extensions start disabled; enable them one at a time.";
  static constexpr std::string_view forcedSafeModeReason =
      "Started in safe mode. Extensions are disabled for this launch.";

  // One installed package as the last reload found it.
  struct Entry {
    std::string id;  // the identifier; for a refused package, the folder name without ".pollwickext"
    std::filesystem::path folder;
    std::optional<LoadedExtension> loaded;
    std::optional<std::string> error;  // the refusal's message
    bool enabled = false;              // always false for a refused package
    std::optional<Date> lastLoaded;    // absent for a refused package
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // The folder of installed packages: <application data>/Extensions.
  static std::filesystem::path defaultDirectory();

  // No entries, safe mode off; touches nothing on disk. `settings` must
  // outlive the registry. `now` gives the time entries are stamped with.
  ExtensionRegistry(std::filesystem::path directory, ExtensionSettings& settings,
                    std::function<Date()> now = [] { return Date::now(); });

  const std::filesystem::path& directory() const { return directory_; }
  const std::vector<Entry>& entries() const { return entries_; }
  bool safeMode() const { return safeMode_; }
  const std::optional<std::string>& safeModeReason() const { return safeModeReason_; }

  // Rescans the folder and rebuilds the entries; never throws. Packages are
  // listed in folder-name order; refused ones carry their message.
  void reload(bool forceSafeMode = false);

  // Enables or disables the loaded entries with `id` (nothing when none
  // loaded) and saves the enabled set. Disabling turns every copy off and
  // keeps the recorded signer. Enabling turns on the copies of one signer
  // and records it: the only one the copies have, else the one recorded
  // when the user last enabled the identifier; when the copies have several
  // signers and none is the recorded one, nothing changes and the refusal
  // names the copies and their signers.
  std::optional<ExtensionEnableRefusal> setEnabled(std::string_view id, bool enabled);
  // Writes "extensions.enabled" sorted.
  void saveEnabled(const std::set<std::string>& ids);

  // The trusted publisher keys, read from the settings at each call.
  std::set<std::string> trustedKeys() const;
  void setTrustedKeys(const std::set<std::string>& keys);
  // Adds a trusted key and reloads.
  void trust(std::string_view publicKey);

  // Loads the package in `source` and installs a copy as
  // <directory>/<identifier>.pollwickext: copied to a temporary sibling,
  // then swapped in with one rename, so an installed copy of the same
  // identifier is kept whole until the new one is complete. Reloads, and
  // gives what the source loaded as. Throws ExtensionLoadFailure (the
  // loader's refusal, or unsafePath naming an identifier that is empty,
  // ".", "..", or holds "/" or NUL) or FileSystemFailure; nothing is changed
  // then, except when the folder can't be synced after the rename: the
  // package is then installed and listed, and the FileSystemFailure says
  // that its place may not last.
  LoadedExtension install(const std::filesystem::path& source);

  // Moves the first entry with `id` to the user's trash, disables it and
  // reloads; nothing for an unknown id. Throws FileSystemFailure, changing
  // nothing else.
  void uninstall(std::string_view id);

  // Deletes the load marker, ignoring any error.
  void removeLoadingMarker();

  // The profiles and decoders of the enabled entries, in entry order.
  std::vector<DeviceProfile> enabledProfiles() const;
  std::vector<ResponseDecoder> enabledDecoders() const;

 private:
  std::set<std::string> savedEnabled() const;

  std::filesystem::path directory_;
  ExtensionSettings& settings_;
  std::function<Date()> now_;
  std::vector<Entry> entries_;
  bool safeMode_ = false;
  std::optional<std::string> safeModeReason_;
};

}  // namespace pollwick
