// The one path of the Lab's writes of what the user made: a write that
// fails is said at error level, and kept with the write that tries again
// until a later write of the same file, or the quit's Try Again, stores it.

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "lab_internal.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/settings.hpp"

namespace pollwick {

std::optional<std::string> Lab::runUserWrite(const FileFault& fault, const std::filesystem::path& file,
                                             const std::function<void()>& write) {
  try {
    if (fault) {
      if (const std::optional<int> code = fault(file)) {
        throw FileSystemFailure(FileSystemError{.operation = "write", .path = file.string(), .code = *code});
      }
    }
    write();
  } catch (...) {
    return lab_internal::failureText(std::current_exception());
  }
  return std::nullopt;
}

std::optional<std::string> Lab::writeUserFile(const std::filesystem::path& file, std::string what,
                                              std::function<void()> write) {
  std::optional<std::string> failure = runUserWrite(environment_.fileFault, file, write);
  userWriteEnded(file, std::move(what), failure, std::move(write));
  return failure;
}

void Lab::userWriteEnded(const std::filesystem::path& file, std::string what,
                         const std::optional<std::string>& failure, std::function<void()> retry) {
  if (!failure) {
    if (unsavedWrites().contains(file)) unsavedWrites.modify([&](auto& kept) { kept.erase(file); });
    return;
  }
  console(ConsoleEntry::Level::error, fmt::format("Couldn't save {}: {}", what, *failure));
  unsavedWrites.modify([&](auto& kept) {
    kept.insert_or_assign(file, UnsavedWrite{std::move(what), *failure, std::move(retry)});
  });
}

bool Lab::retryUnsavedWrites() {
  // The worker's queued writes first, so that nothing it still writes is
  // written over with an older copy.
  waitForWrites();
  const auto kept = unsavedWrites();
  for (const auto& [file, write] : kept) (void)writeUserFile(file, write.what, write.write);
  return unsavedWrites().empty();
}

std::vector<std::string> Lab::unsavedWriteNames() const {
  std::vector<std::string> names;
  for (const auto& [file, write] : unsavedWrites()) names.push_back(write.what);
  return names;
}

void Lab::discardUnsavedWrites() {
  if (!unsavedWrites().empty()) unsavedWrites.modify([](auto& kept) { kept.clear(); });
}

// ---- The settings file ----

std::optional<std::string_view> Lab::settingLabel(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> labels[] = {
      {"biometricDevices", "biometric devices"},
      {"notBiometricDevices", "biometric devices"},
      {"storeLargeInboundPayloads", "keep large payloads"},
      {"remoteLabSharePayloads", "Remote Lab payload sharing"},
      {"remoteLabPort", "Remote Lab port"},
      {"extensions.enabled", "enabled extensions"},
      {"extensions.trustedKeys", "trusted extension signers"},
      {"extensions.enabledSigners", "enabled extension signers"},
      {"favorites", "favourite devices"},
  };
  for (const auto& [name, label] : labels) {
    if (name == key) return label;
  }
  return std::nullopt;
}

void Lab::watchSettings() {
  const std::shared_ptr<Settings> settings = environment_.settings;
  if (!settings) return;
  settingsWatch_.push_back(settings->changed().connect([this, weak = weak_from_this()](const std::string& key) {
    if (!settingLabel(key)) return;
    unsavedSettings_.insert(key);
    // Runs after the write this change scheduled: once nothing is pending,
    // every decided setting is stored.
    (void)environment_.main->post([weak] {
      const auto lab = weak.lock();
      if (!lab || !lab->environment_.settings || lab->environment_.settings->hasPendingWrite()) return;
      lab->unsavedSettings_.clear();
      lab->userWriteEnded(lab->environment_.settings->file(), {}, std::nullopt, {});
    });
  }));
  settingsWatch_.push_back(
      settings->writeFailed().connect([this](const FileSystemError& error) { settingsWriteFailed(error); }));
}

void Lab::settingsWriteFailed(const FileSystemError& error) {
  // A preference alone is silent; the quit's retry says its own failure.
  if (unsavedSettings_.empty() || retryingSettings_) return;
  std::set<std::string_view> labels;
  for (const std::string& key : unsavedSettings_) labels.insert(*settingLabel(key));
  std::string what = labels.size() == 1 ? "the setting " : "the settings ";
  bool first = true;
  for (const std::string_view label : labels) {
    what += (first ? "" : ", ") + std::string(label);
    first = false;
  }
  const std::string reason = lab_internal::failureText(std::make_exception_ptr(FileSystemFailure(error)));
  userWriteEnded(environment_.settings->file(), std::move(what),
                 reason + " It holds until Pollwick quits, unless Try Again at quit stores it.",
                 [weak = weak_from_this(), error] {
                   const auto lab = weak.lock();
                   if (!lab || !lab->environment_.settings) return;
                   lab->retryingSettings_ = true;
                   const bool written = lab->environment_.settings->flush();
                   lab->retryingSettings_ = false;
                   if (!written) throw FileSystemFailure(error);
                   lab->unsavedSettings_.clear();
                 });
}

}  // namespace pollwick
