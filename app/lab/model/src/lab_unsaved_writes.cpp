// The one path of the Lab's writes and deletes of what the user made: a
// write that fails is said at error level, and kept with the write that
// tries again until a later write of the same file, or the quit's Try
// Again, stores it.
//
// How the work divides. A write runs where it was asked for: on the main
// thread through writeUserFile, or on the worker through runUserWrite,
// whose outcome the worker posts back; either way it ends here, on the main
// thread, in userWriteEnded, which says a failure (once per reason) and
// keeps or forgets the retry. Queuing a newer write of a file, or a delete
// of it, first takes its kept retry out (takeUnsavedWrites), so an older
// copy is never written over a newer one and a deleted item never comes
// back. Every delete (captures, sequences, stored runs, profiles,
// sessions) moves its files with trashFile, on the worker or, through
// trashUserFile, on the main thread, and ends in userDeleteEnded: gone, the
// kept retries of its files are forgotten; failed, the failure is said, the
// item is put back, and so are the retries it took. Work queued on the
// worker is counted in `queuedWrites` until its end reaches the main
// thread, so the quit can wait for it (whenWritesSettled) without blocking.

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
    saidFailures_.erase(file);
    if (unsavedWrites().contains(file)) unsavedWrites.modify([&](auto& kept) { kept.erase(file); });
    return;
  }
  // The same reason again for the same file (each key typed on a full disk)
  // is not said again; its one entry takes the newest write.
  const auto said = saidFailures_.find(file);
  if (retryingWrites_ || said == saidFailures_.end() || said->second != *failure) {
    console(ConsoleEntry::Level::error, fmt::format("Couldn't save {}: {}", what, *failure));
    saidFailures_.insert_or_assign(file, *failure);
  }
  unsavedWrites.modify([&](auto& kept) {
    kept.insert_or_assign(file, UnsavedWrite{std::move(what), *failure, std::move(retry)});
  });
}

std::map<std::filesystem::path, Lab::UnsavedWrite> Lab::takeUnsavedWrites(
    const std::vector<std::filesystem::path>& files) {
  std::map<std::filesystem::path, UnsavedWrite> taken;
  for (const std::filesystem::path& file : files) {
    if (!unsavedWrites().contains(file)) continue;
    unsavedWrites.modify([&](auto& kept) {
      const auto found = kept.find(file);
      taken.insert_or_assign(file, std::move(found->second));
      kept.erase(found);
    });
  }
  return taken;
}

void Lab::userDeleteEnded(const std::vector<std::filesystem::path>& files, std::string_view what,
                          const std::optional<std::string>& failure,
                          std::map<std::filesystem::path, UnsavedWrite> taken, const std::function<void()>& restore) {
  if (!failure) {
    // Gone: a failed write of it is no longer wanted.
    for (const std::filesystem::path& file : files) userWriteEnded(file, {}, std::nullopt, {});
    return;
  }
  if (!what.empty()) {
    console(ConsoleEntry::Level::error, fmt::format("Couldn't move {} to the Trash: {}", what, *failure));
  }
  if (restore) restore();
  if (taken.empty()) return;
  unsavedWrites.modify([&](auto& kept) {
    for (auto& [file, write] : taken) kept.try_emplace(file, std::move(write));
  });
}

bool Lab::retryUnsavedWrites() {
  const auto kept = unsavedWrites();
  retryingWrites_ = true;
  for (const auto& [file, write] : kept) (void)writeUserFile(file, write.what, write.write);
  retryingWrites_ = false;
  return unsavedWrites().empty();
}

std::vector<std::filesystem::path> Lab::unsavedWriteFiles() const {
  std::vector<std::filesystem::path> files;
  for (const auto& [file, write] : unsavedWrites()) files.push_back(file);
  return files;
}

std::vector<std::string> Lab::unsavedWriteNames() const {
  std::vector<std::string> names;
  for (const auto& [file, write] : unsavedWrites()) names.push_back(write.what);
  return names;
}

void Lab::discardUnsavedWrites() { discardUnsavedWrites(unsavedWriteFiles()); }

void Lab::discardUnsavedWrites(const std::vector<std::filesystem::path>& named) {
  for (const std::filesystem::path& file : named) saidFailures_.erase(file);
  (void)takeUnsavedWrites(named);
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
