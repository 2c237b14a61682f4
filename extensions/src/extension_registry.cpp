#include "pollwick/extensions/extension_registry.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/core/trash.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/core/xdg_folders.hpp"
#include "pollwick/extensions/package_files.hpp"

namespace pollwick {
namespace extension_registry_detail {

// Names of the registry's own temporary siblings: a copy being installed,
// and an installed copy being replaced. Neither has the package extension,
// so a scan never lists them; a reload removes what a crash left.
constexpr std::string_view installingPrefix = ".pollwick-installing-";
constexpr std::string_view replacedPrefix = ".pollwick-replaced-";

bool isPackageName(const std::string& name) {
  const std::filesystem::path path(name);
  return path.extension() == std::string(".") + std::string(ExtensionManifest::bundleExtension);
}

// The names in `directory`; empty when it cannot be listed.
std::vector<std::string> listNames(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  package_files::Descriptor fd;
  if (package_files::openFolder(directory, fd) == 0) (void)package_files::listNames(fd.get(), names);
  return names;
}

void removeIgnoringFailure(const std::filesystem::path& path) noexcept {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

[[noreturn]] void failFile(std::string operation, const std::filesystem::path& path, int code,
                           const std::filesystem::path& destination = {}) {
  fail(FileSystemError{std::move(operation), path.string(), code, destination.string(), std::nullopt, false});
}

// Syncs the folder's entries; gives the errno of a failure, 0 once synced
// and for a file system that can't sync a folder (EINVAL).
int syncFolder(const std::filesystem::path& folder) noexcept {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error == EINVAL ? 0 : error;
}

// Puts the complete copy `staged` at `destination`, in one rename. An
// installed copy already there is swapped out and removed afterwards.
void swapIn(const std::filesystem::path& staged, const std::filesystem::path& destination) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EEXIST) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
      removeIgnoringFailure(staged);  // now the old copy
      return;
    }
    if (errno != EINVAL && errno != ENOSYS) failFile("move", staged, errno, destination);
  } else if (errno != EINVAL && errno != ENOSYS) {
    failFile("move", staged, errno, destination);
  }
  // A file system without renameat2's flags: the old copy is moved aside
  // first and put back if the new one cannot take its place.
  const std::filesystem::path aside =
      destination.parent_path() / (std::string(replacedPrefix) + UUID::random().text());
  const bool hadOld = ::rename(destination.c_str(), aside.c_str()) == 0;
  if (!hadOld && errno != ENOENT) failFile("move", destination, errno, aside);
  if (::rename(staged.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    if (hadOld) (void)::rename(aside.c_str(), destination.c_str());
    failFile("move", staged, error, destination);
  }
  if (hadOld) removeIgnoringFailure(aside);
}

}  // namespace extension_registry_detail

namespace erd = extension_registry_detail;

std::vector<std::string> SettingsExtensionStore::texts(std::string_view key) const {
  return settings_.texts(key).value_or(std::vector<std::string>{});
}

void SettingsExtensionStore::setTexts(std::string_view key, const std::vector<std::string>& value) {
  settings_.setTexts(key, value);
}

std::map<std::string, std::string> SettingsExtensionStore::textMap(std::string_view key) const {
  std::map<std::string, std::string> out;
  const std::optional<json::Value> value = settings_.value(key);
  if (!value || !value->is_object()) return out;
  for (const auto& [name, member] : value->items()) {
    if (member.is_string()) out.emplace(name, member.get<std::string>());
  }
  return out;
}

void SettingsExtensionStore::setTextMap(std::string_view key, const std::map<std::string, std::string>& value) {
  json::Value object = json::Value::object();
  for (const auto& [name, text] : value) object[name] = text;
  settings_.setValue(key, object);
}

std::string ExtensionEnableRefusal::message() const {
  std::string list;
  for (const Copy& copy : copies) {
    if (!list.empty()) list += ", ";
    list += validUTF8(copy.folder.filename().string());
    list += copy.signerKey.empty() ? std::string(" (unsigned)")
                                   : " (signed by key " + ExtensionLoader::fingerprint(copy.signerKey) + ")";
  }
  return "Several copies of " + validUTF8(id) + " are installed with different signers: " + list +
         ". Remove the copies you don't want, then enable it again.";
}

std::filesystem::path ExtensionRegistry::defaultDirectory() { return xdg::applicationDataFolder() / "Extensions"; }

ExtensionRegistry::ExtensionRegistry(std::filesystem::path directory, ExtensionSettings& settings,
                                     std::function<Date()> now)
    : directory_(std::move(directory)), settings_(settings), now_(std::move(now)) {}

std::set<std::string> ExtensionRegistry::savedEnabled() const {
  const std::vector<std::string> list = settings_.texts(enabledKey);
  return {list.begin(), list.end()};
}

std::set<std::string> ExtensionRegistry::trustedKeys() const {
  const std::vector<std::string> list = settings_.texts(trustedKeysKey);
  return {list.begin(), list.end()};
}

void ExtensionRegistry::setTrustedKeys(const std::set<std::string>& keys) {
  settings_.setTexts(trustedKeysKey, {keys.begin(), keys.end()});
}

void ExtensionRegistry::saveEnabled(const std::set<std::string>& ids) {
  settings_.setTexts(enabledKey, {ids.begin(), ids.end()});
}

void ExtensionRegistry::removeLoadingMarker() {
  std::error_code ignored;
  std::filesystem::remove(directory_ / loadingMarkerName, ignored);
}

void ExtensionRegistry::reload(bool forceSafeMode) {
  std::error_code ignored;
  std::filesystem::create_directories(directory_, ignored);
  const std::filesystem::path marker = directory_ / loadingMarkerName;
  if (std::filesystem::symlink_status(marker, ignored).type() != std::filesystem::file_type::not_found) {
    safeMode_ = true;
    safeModeReason_ = std::string(markerSafeModeReason);
    saveEnabled({});
  } else if (forceSafeMode) {
    safeMode_ = true;
    safeModeReason_ = std::string(forcedSafeModeReason);
  }

  std::vector<std::string> names = erd::listNames(directory_);
  std::vector<std::string> packages;
  for (const std::string& name : names) {
    if (erd::isPackageName(name)) {
      packages.push_back(name);
    } else if (name.starts_with(erd::installingPrefix) || name.starts_with(erd::replacedPrefix)) {
      erd::removeIgnoringFailure(directory_ / name);
    }
  }
  std::sort(packages.begin(), packages.end());
  // Loading nothing cannot fail half-way: the marker (and its two syncs, the
  // slowest step of a start without packages) only guards a real load.
  if (!packages.empty()) {
    if (const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644); fd >= 0) {
      (void)::fsync(fd);
      ::close(fd);
      // The marker only guards the load: one that doesn't last costs the
      // next start its safe mode, nothing the user made.
      (void)erd::syncFolder(directory_);
    }
  }

  const std::set<std::string> trusted = trustedKeys();
  const std::set<std::string> enabled = savedEnabled();
  const std::map<std::string, std::string> signers = settings_.textMap(enabledSignersKey);
  std::vector<Entry> next;
  next.reserve(packages.size());
  for (const std::string& name : packages) {
    Entry entry;
    entry.folder = directory_ / name;
    try {
      LoadedExtension loaded = ExtensionLoader::load(entry.folder, trusted);
      entry.id = loaded.manifest.identifier;
      const auto signer = signers.find(entry.id);
      entry.enabled = !forceSafeMode && enabled.count(entry.id) != 0 && signer != signers.end() &&
                      signer->second == loaded.signerKey;
      entry.loaded = std::move(loaded);
      entry.lastLoaded = now_();
    } catch (const std::exception& failure) {
      // A folder name is any bytes; the id is shown and saved as text.
      entry.id = validUTF8(std::filesystem::path(name).stem().string());
      entry.error = failure.what();
    }
    next.push_back(std::move(entry));
  }
  entries_ = std::move(next);
  removeLoadingMarker();
}

std::optional<ExtensionEnableRefusal> ExtensionRegistry::setEnabled(std::string_view id, bool enabled) {
  std::vector<Entry*> copies;
  for (Entry& entry : entries_) {
    if (entry.id == id && entry.loaded) copies.push_back(&entry);
  }
  if (copies.empty()) return std::nullopt;
  std::set<std::string> ids = savedEnabled();
  if (!enabled) {
    for (Entry* copy : copies) copy->enabled = false;
    ids.erase(std::string(id));
    saveEnabled(ids);
    return std::nullopt;
  }
  std::map<std::string, std::string> signers = settings_.textMap(enabledSignersKey);
  const auto signedBy = [&](const std::string& key) {
    return std::any_of(copies.begin(), copies.end(), [&](const Entry* e) { return e->loaded->signerKey == key; });
  };
  std::string signer = copies.front()->loaded->signerKey;
  if (!std::all_of(copies.begin(), copies.end(), [&](const Entry* e) { return e->loaded->signerKey == signer; })) {
    const auto recorded = signers.find(std::string(id));
    if (recorded == signers.end() || !signedBy(recorded->second)) {
      ExtensionEnableRefusal refusal{std::string(id), {}};
      for (const Entry* copy : copies) refusal.copies.push_back({copy->folder, copy->loaded->signerKey});
      return refusal;
    }
    signer = recorded->second;
  }
  for (Entry* copy : copies) copy->enabled = copy->loaded->signerKey == signer;
  ids.emplace(id);
  signers[std::string(id)] = signer;
  settings_.setTextMap(enabledSignersKey, signers);
  saveEnabled(ids);
  return std::nullopt;
}

void ExtensionRegistry::trust(std::string_view publicKey) {
  std::set<std::string> keys = trustedKeys();
  keys.emplace(publicKey);
  setTrustedKeys(keys);
  reload(false);
}

LoadedExtension ExtensionRegistry::install(const std::filesystem::path& source) {
  LoadedExtension loaded = ExtensionLoader::load(source, trustedKeys());
  const std::string& identifier = loaded.manifest.identifier;
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find('/') != std::string::npos || identifier.find('\0') != std::string::npos) {
    fail(ExtensionLoadError::unsafePath(identifier));
  }
  std::error_code error;
  std::filesystem::create_directories(directory_, error);
  if (error) erd::failFile("create", directory_, error.value());
  const std::filesystem::path destination =
      directory_ / (identifier + "." + std::string(ExtensionManifest::bundleExtension));
  const std::filesystem::path staged = directory_ / (std::string(erd::installingPrefix) + UUID::random().text());
  try {
    package_files::copyFolder(source, staged);
    erd::swapIn(staged, destination);
  } catch (...) {
    erd::removeIgnoringFailure(staged);
    throw;
  }
  // As an atomic write of a file, the install is lasting once the folder is
  // synced; the package is in place either way, so the list shows it.
  const int unsynced = erd::syncFolder(directory_);
  reload(false);
  if (unsynced != 0) erd::failFile("sync the folder of", destination, unsynced);
  return loaded;
}

void ExtensionRegistry::uninstall(std::string_view id) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.id == id; });
  if (found == entries_.end()) return;
  moveToTrash(found->folder, xdg::homeTrash());
  setEnabled(id, false);
  reload(false);
}

std::vector<DeviceProfile> ExtensionRegistry::enabledProfiles() const {
  std::vector<DeviceProfile> out;
  for (const Entry& entry : entries_) {
    if (entry.enabled && entry.loaded) out.insert(out.end(), entry.loaded->profiles.begin(), entry.loaded->profiles.end());
  }
  return out;
}

std::vector<ResponseDecoder> ExtensionRegistry::enabledDecoders() const {
  std::vector<ResponseDecoder> out;
  for (const Entry& entry : entries_) {
    if (entry.enabled && entry.loaded) out.insert(out.end(), entry.loaded->decoders.begin(), entry.loaded->decoders.end());
  }
  return out;
}

}  // namespace pollwick
