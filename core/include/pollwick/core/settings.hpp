#pragma once

// The user's settings: one JSON object in one file (normally
// xdg::settingsFile(), $XDG_CONFIG_HOME/Pollwick/settings.json), shared by
// the application and the libraries. Values are read from memory; changes
// are written back atomically, at most once per turn of the executor given
// (the main thread's), so a burst of changes costs one write.
//
// Main-thread only, like the models that use it. Reading is forgiving: a
// missing file gives no settings, and a value of the wrong type reads as
// absent. A file that exists but cannot be read, or is not a JSON object,
// also gives no settings, but it is never silently replaced: the first write
// moves it aside (moveAsideUnreadable) and says where through
// `unreadableMoved`, and when that move fails nothing is written.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/signal.hpp"

namespace pollwick {

class Settings {
 public:
  // The largest settings file read (a bigger one counts as unreadable).
  static constexpr std::uint64_t maxFileSize = 16u << 20;

  // Reads `file` now.
  Settings(std::filesystem::path file, std::shared_ptr<Executor> executor);
  // Writes what is still pending.
  ~Settings();
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  const std::filesystem::path& file() const;

  bool contains(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  // A JSON integer in range of int64.
  std::optional<std::int64_t> integer(std::string_view key) const;
  // Any JSON number.
  std::optional<double> number(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  // A list whose members are all texts.
  std::optional<std::vector<std::string>> texts(std::string_view key) const;
  // Any value, as stored.
  std::optional<json::Value> value(std::string_view key) const;

  // Each setter stores the value; when that changes the settings (a new key,
  // or another value) observers of `changed` hear the key and a write is
  // scheduled. Storing an equal value changes nothing.
  void setBoolean(std::string_view key, bool value);
  void setInteger(std::string_view key, std::int64_t value);
  void setNumber(std::string_view key, double value);
  void setText(std::string_view key, std::string_view value);
  void setTexts(std::string_view key, const std::vector<std::string>& value);
  // Throws JSONFailure (invalidValue) for a value json::write refuses (NaN,
  // an infinity, text that is not UTF-8), storing nothing.
  void setValue(std::string_view key, const json::Value& value);
  void remove(std::string_view key);

  // Writes a pending change now (otherwise it is written on the executor's
  // next turn). Gives false when the write failed (see `writeFailed`).
  bool flush();
  bool hasPendingWrite() const;

  // The key of each change.
  const Signal<std::string>& changed() const;
  // A write that failed; the change stays pending and is written with the
  // next one.
  const Signal<FileSystemError>& writeFailed() const;
  // Where an unreadable settings file was moved before the first write.
  const Signal<std::filesystem::path>& unreadableMoved() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pollwick
