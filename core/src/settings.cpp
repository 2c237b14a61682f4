#include "pollwick/core/settings.hpp"

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "pollwick/core/json_impl.hpp"

namespace pollwick {

struct Settings::State : std::enable_shared_from_this<Settings::State> {
  std::filesystem::path file;
  std::shared_ptr<Executor> executor;
  json::Value values = json::Value::object();
  // The file exists but could not be read or was not an object: moved aside
  // before the first write.
  bool unreadable = false;
  bool dirty = false;
  bool writePosted = false;
  Signal<std::string> changed;
  Signal<FileSystemError> writeFailed;
  Signal<std::filesystem::path> unreadableMoved;

  void load() {
    Bytes bytes;
    try {
      bytes = readFileLimited(file, maxFileSize);
    } catch (const FileSystemFailure& failure) {
      const bool missing = failure.error.code == ENOENT || failure.error.code == ENOTDIR;
      unreadable = !missing || failure.error.notRegularFile || failure.error.sizeLimit.has_value();
      return;
    }
    try {
      json::Value parsed = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (parsed.is_object()) {
        values = std::move(parsed);
        return;
      }
    } catch (const json::JSONFailure&) {
    }
    unreadable = true;
  }

  // Writes on the executor's next turn, once however many changes come first.
  void schedule() {
    if (writePosted) return;
    writePosted = true;
    const bool taken = executor && executor->post([weak = weak_from_this()] {
      if (auto alive = weak.lock()) alive->write();
    });
    // An executor that no longer runs tasks: write at once rather than lose it.
    if (!taken) write();
  }

  bool write() {
    writePosted = false;
    if (!dirty) return true;
    try {
      const std::string text = json::write(values, json::WriteOptions{.pretty = true});
      std::error_code ignored;
      std::filesystem::create_directories(file.parent_path(), ignored);
      if (const auto aside = moveAsideBeforeWrite(file, unreadable)) unreadableMoved.emit(*aside);
      writeFileAtomically(file, text + "\n");
      dirty = false;
      return true;
    } catch (const FileSystemFailure& failure) {
      writeFailed.emit(failure.error);
      return false;
    }
  }
};

Settings::Settings(std::filesystem::path file, std::shared_ptr<Executor> executor) : state_(std::make_shared<State>()) {
  state_->file = std::move(file);
  state_->executor = std::move(executor);
  state_->load();
}

Settings::~Settings() { state_->write(); }

const std::filesystem::path& Settings::file() const { return state_->file; }

bool Settings::contains(std::string_view key) const { return state_->values.contains(key); }

std::optional<json::Value> Settings::value(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end()) return std::nullopt;
  return *found;
}

std::optional<bool> Settings::boolean(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> Settings::integer(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end()) return std::nullopt;
  if (found->is_number_integer() && !found->is_number_unsigned()) return found->get<std::int64_t>();
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<double> Settings::number(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::string> Settings::text(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::vector<std::string>> Settings::texts(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(found->size());
  for (const auto& member : *found) {
    if (!member.is_string()) return std::nullopt;
    out.push_back(member.get<std::string>());
  }
  return out;
}

void Settings::setBoolean(std::string_view key, bool value) { setValue(key, json::Value(value)); }
void Settings::setInteger(std::string_view key, std::int64_t value) { setValue(key, json::Value(value)); }
void Settings::setNumber(std::string_view key, double value) { setValue(key, json::Value(value)); }
void Settings::setText(std::string_view key, std::string_view value) { setValue(key, json::Value(std::string(value))); }
void Settings::setTexts(std::string_view key, const std::vector<std::string>& value) {
  setValue(key, json::Value(value));
}

void Settings::setValue(std::string_view key, const json::Value& value) {
  // Checked by the writer before it is stored, so one bad value never blocks
  // every later write.
  json::Value probe = json::Value::object();
  probe[std::string(key)] = value;
  (void)json::write(probe, json::WriteOptions{.pretty = false});
  const auto found = state_->values.find(key);
  if (found != state_->values.end() && *found == value) return;
  state_->values[std::string(key)] = value;
  state_->dirty = true;
  state_->schedule();
  state_->changed.emit(std::string(key));
}

void Settings::remove(std::string_view key) {
  const auto found = state_->values.find(key);
  if (found == state_->values.end()) return;
  state_->values.erase(found);
  state_->dirty = true;
  state_->schedule();
  state_->changed.emit(std::string(key));
}

bool Settings::flush() { return state_->write(); }

bool Settings::hasPendingWrite() const { return state_->dirty; }

const Signal<std::string>& Settings::changed() const { return state_->changed; }
const Signal<FileSystemError>& Settings::writeFailed() const { return state_->writeFailed; }
const Signal<std::filesystem::path>& Settings::unreadableMoved() const { return state_->unreadableMoved; }

}  // namespace pollwick
