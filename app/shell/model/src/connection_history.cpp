#include "pollwick/app_shell/connection_history.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "pollwick/core/files.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/missing_file.hpp"
#include "pollwick/core/xdg_folders.hpp"

namespace pollwick {

std::string ConnectionRecord::identity() const {
  // {fmt} writes a double in its shortest exact form.
  return fmt::format("{}-{}", registryID, connectedAt.unixSeconds());
}

std::string ConnectionRecord::identityKey() const {
  return serialNumber ? vidPid + "#" + *serialNumber : vidPid;
}

namespace ConnectionHistory {

std::filesystem::path file() { return xdg::applicationDataFolder() / "connection-history.json"; }

std::string encode(const std::vector<ConnectionRecord>& records) {
  json::Value list = json::Value::array();
  for (const ConnectionRecord& r : records) {
    json::Value object = json::Value::object();
    object["registryID"] = r.registryID;
    object["name"] = r.name;
    object["vidPid"] = r.vidPid;
    if (r.serialNumber) object["serialNumber"] = *r.serialNumber;
    object["connectedAt"] = json::writeDate(r.connectedAt, DateForm::iso8601);
    if (r.disconnectedAt) object["disconnectedAt"] = json::writeDate(*r.disconnectedAt, DateForm::iso8601);
    list.push_back(std::move(object));
  }
  return json::write(list, json::WriteOptions{.pretty = true});
}

std::vector<ConnectionRecord> decode(std::string_view text) {
  const json::Value value = json::parse(text);
  const json::In in(value);
  if (!in.isArray()) in.typeMismatch("an array");
  std::vector<ConnectionRecord> records;
  records.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const json::In r = in.at(i);
    ConnectionRecord record;
    record.registryID = r["registryID"].uint64();
    record.name = r["name"].string();
    record.vidPid = r["vidPid"].string();
    if (auto serial = r.optional("serialNumber")) record.serialNumber = serial->string();
    record.connectedAt = json::readISODate(r["connectedAt"]);
    if (auto left = r.optional("disconnectedAt")) record.disconnectedAt = json::readISODate(*left);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<ConnectionRecord> load(const std::filesystem::path& file, bool* unreadable) {
  bool damaged = false;
  std::vector<ConnectionRecord> records;
  try {
    if (const auto bytes = readFileLimitedIfPresent(file, maxFileBytes)) {
      records = decode(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
  } catch (const FileSystemFailure& failure) {
    damaged = !isMissingFile(failure.error);
  } catch (const json::JSONFailure&) {
    damaged = true;
  }
  if (unreadable != nullptr) *unreadable = damaged;
  return records;
}

void save(const std::filesystem::path& file, const std::vector<ConnectionRecord>& records) {
  try {
    const std::string text = encode(records);
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    writeFileAtomically(file, text);
  } catch (const FileSystemFailure&) {
  } catch (const json::JSONFailure&) {
  }
}

std::optional<std::filesystem::path> save(const std::filesystem::path& file,
                                          const std::vector<ConnectionRecord>& records, bool& unreadable, Date now) {
  std::optional<std::filesystem::path> aside;
  try {
    aside = moveAsideBeforeWrite(file, unreadable, now);
  } catch (const FileSystemFailure&) {
    return std::nullopt;  // kept where it is; the next change tries again
  }
  save(file, records);
  return aside;
}

}  // namespace ConnectionHistory
}  // namespace pollwick
