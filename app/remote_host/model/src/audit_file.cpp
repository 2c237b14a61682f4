#include "pollwick/app_remote_host/audit_file.hpp"

#include <cerrno>

#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/missing_file.hpp"

namespace pollwick::remote_host {

std::string encodeAuditLog(const std::vector<AuditEntry>& entries, std::size_t limit) {
  const std::size_t first = entries.size() > limit ? entries.size() - limit : 0;
  std::string text;
  text.reserve((entries.size() - first) * 256 + 2);
  json::TextWriter writer(text, json::WriteOptions{.pretty = false});
  writer.beginArray();
  for (std::size_t i = first; i < entries.size(); ++i) entries[i].writeJSON(writer, DateForm::iso8601);
  writer.endArray();
  writer.finish();
  return text;
}

std::vector<AuditEntry> decodeAuditLog(std::string_view text) {
  const json::Tree tree = json::parseTree(text);
  const json::In in(tree);
  if (!in.isArray()) in.typeMismatch("an array");
  std::vector<AuditEntry> entries;
  entries.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) entries.push_back(AuditEntry::readJSON(in.at(i), DateForm::iso8601));
  return entries;
}

LoadedAuditLog loadAuditLog(const std::filesystem::path& file, std::uint64_t maxBytes) {
  LoadedAuditLog loaded;
  try {
    if (const auto bytes = readFileLimitedIfPresent(file, maxBytes)) {
      loaded.entries = decodeAuditLog(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    }
  } catch (const FileSystemFailure& failure) {
    loaded.unreadable = !isMissingFile(failure.error);
  } catch (const json::JSONFailure&) {
    loaded.unreadable = true;
  }
  return loaded;
}

}  // namespace pollwick::remote_host
