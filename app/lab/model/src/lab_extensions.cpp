// Extensions in the workspace: the registry over Extensions/ (made at
// construction, read once after the saved documents, in safe mode when Shift
// was held at launch), installing and removing packages with their console
// lines, and the enabled packages' profiles that every profile look-up
// reads where the registry holds them.

#include <fmt/format.h>

#include <exception>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick {
namespace {

// The user's extension choices in memory, for a Lab built without settings.
class MemoryExtensionSettings final : public ExtensionSettings {
 public:
  std::vector<std::string> texts(std::string_view key) const override {
    const auto found = texts_.find(std::string(key));
    return found == texts_.end() ? std::vector<std::string>{} : found->second;
  }
  void setTexts(std::string_view key, const std::vector<std::string>& value) override { texts_[std::string(key)] = value; }
  std::map<std::string, std::string> textMap(std::string_view key) const override {
    const auto found = maps_.find(std::string(key));
    return found == maps_.end() ? std::map<std::string, std::string>{} : found->second;
  }
  void setTextMap(std::string_view key, const std::map<std::string, std::string>& value) override {
    maps_[std::string(key)] = value;
  }

 private:
  std::map<std::string, std::vector<std::string>> texts_;
  std::map<std::string, std::map<std::string, std::string>> maps_;
};

}  // namespace

void Lab::makeExtensionRegistry() {
  if (environment_.settings) {
    extensionSettings_ = std::make_unique<SettingsExtensionStore>(*environment_.settings);
  } else {
    extensionSettings_ = std::make_unique<MemoryExtensionSettings>();
  }
  // Records the folder and the settings; reads nothing yet.
  extensions_ = std::make_unique<ExtensionRegistry>(storageFolder("Extensions"), *extensionSettings_, environment_.now);
}

void Lab::reloadExtensionsAtStart() {
  extensions_->reload(environment_.extensionsSafeMode);
  // An enabled or removed package may bring or take away a profile that
  // decides whether a device's payloads are withheld.
  extensionsWatch_ = extensionsRevision.connectChange([this] { applyPayloadPolicy(); });
}

std::vector<const DeviceProfile*> Lab::extensionProfiles() const {
  std::vector<const DeviceProfile*> out;
  for (const ExtensionRegistry::Entry& entry : extensions_->entries()) {
    if (!entry.enabled || !entry.loaded) continue;
    for (const DeviceProfile& p : entry.loaded->profiles) out.push_back(&p);
  }
  return out;
}

std::vector<DeviceProfile> Lab::profilesOnOffer() const {
  std::vector<DeviceProfile> out;
  std::unordered_set<UUID> seen;
  const auto add = [&](const DeviceProfile& p) {
    if (seen.insert(p.id).second) out.push_back(p);
  };
  for (const auto& p : profiles()) add(p);
  for (const DeviceProfile* p : extensionProfiles()) add(*p);
  for (const auto& p : builtInProfiles()) add(p);
  return out;
}

void Lab::installExtension(const std::filesystem::path& folder) {
  try {
    const LoadedExtension loaded = extensions_->install(folder);
    console(ConsoleEntry::Level::info, fmt::format("Installed extension {} {} ({}).", loaded.manifest.name,
                                                   loaded.manifest.version, loaded.signature.title()));
  } catch (const std::exception& failure) {
    console(ConsoleEntry::Level::error, fmt::format("Couldn't install extension: {}", failure.what()));
  }
  extensionsRevision.set(extensionsRevision() + 1);
}

void Lab::uninstallExtension(std::string_view id) {
  try {
    extensions_->uninstall(id);
  } catch (const std::exception& failure) {
    console(ConsoleEntry::Level::error, failure.what());
  }
  extensionsRevision.set(extensionsRevision() + 1);
}

}  // namespace pollwick
