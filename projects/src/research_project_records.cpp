#include "pollwick/projects/research_project_records.hpp"

#include <string>
#include <utility>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "research_item_kinds.hpp"
#include "research_project_json.hpp"

namespace pollwick {
namespace {

using json::In;
using JSON = nlohmann::json;

JSON itemJSON(const ResearchProjectItem& item) {
  JSON object{
      {"id", item.id.text()},
      {"kind", researchItemKinds.toJSON(item.kind)},
      {"path", item.path},
      {"displayName", item.displayName},
      {"sha256", item.sha256},
      {"byteCount", item.byteCount},
      {"addedAt", json::writeDate(item.addedAt, DateForm::iso8601)},
      {"modifiedAt", json::writeDate(item.modifiedAt, DateForm::iso8601)},
  };
  if (item.originalFileName) object["originalFileName"] = *item.originalFileName;
  if (item.contentFormat) object["contentFormat"] = *item.contentFormat;
  return object;
}

ResearchProjectItem readItem(const In& in) {
  ResearchProjectItem item;
  item.id = json::readUUID(in["id"]);
  item.kind = researchItemKinds.read(in["kind"]);
  item.path = in["path"].string();
  item.displayName = in["displayName"].string();
  item.sha256 = in["sha256"].string();
  item.byteCount = in["byteCount"].int64();
  item.addedAt = json::readISODate(in["addedAt"]);
  item.modifiedAt = json::readISODate(in["modifiedAt"]);
  if (auto name = in.optional("originalFileName")) item.originalFileName = name->string();
  if (auto format = in.optional("contentFormat")) item.contentFormat = format->string();
  return item;
}

void addDate(Hasher& h, Date date) { h.addDouble(date.sinceReferenceDate); }

}  // namespace

std::string_view rawValue(ResearchItemKind kind) { return researchItemKinds.rawValue(kind); }
std::string_view title(ResearchItemKind kind) { return researchItemKinds.title(kind); }
bool isEditable(ResearchItemKind kind) { return researchItemKinds.row(kind).editable; }
std::string_view defaultExtension(ResearchItemKind kind) { return researchItemKinds.row(kind).extension; }

std::optional<ResearchItemKind> researchItemKindFromRaw(std::string_view raw) { return researchItemKinds.fromRaw(raw); }

std::vector<ResearchItemKind> allResearchItemKinds() {
  const auto cases = researchItemKinds.cases();
  return {cases.begin(), cases.end()};
}

ResearchProjectManifest ResearchProjectManifest::make(UUID id, std::string title, std::vector<std::string> tags,
                                                      Date date, std::string generator) {
  ResearchProjectManifest manifest;
  manifest.id = id;
  manifest.title = std::move(title);
  manifest.tags = std::move(tags);
  manifest.createdAt = date;
  manifest.modifiedAt = date;
  manifest.generator = std::move(generator);
  return manifest;
}

Bytes ResearchProjectManifest::encoded() const {
  JSON list = JSON::array();
  list.get_ref<JSON::array_t&>().reserve(items.size());
  for (const ResearchProjectItem& item : items) list.push_back(itemJSON(item));
  const JSON document{
      {"format", format},
      {"formatVersion", formatVersion},
      {"formatMinorVersion", formatMinorVersion},
      {"id", id.text()},
      {"title", title},
      {"tags", tags},
      {"createdAt", json::writeDate(createdAt, DateForm::iso8601)},
      {"modifiedAt", json::writeDate(modifiedAt, DateForm::iso8601)},
      {"generator", generator},
      {"saveGeneration", saveGeneration},
      {"items", std::move(list)},
  };
  const std::string written = json::write(document, {.pretty = true, .escapeSlashes = true});
  return Bytes(written.begin(), written.end());
}

ResearchProjectManifest ResearchProjectManifest::decode(ByteSpan bytes) {
  const json::Tree document = json::parseTree(project_json::textOf(bytes));
  const In in(document);
  ResearchProjectManifest manifest;
  manifest.format = in["format"].string();
  manifest.formatVersion = in["formatVersion"].int64();
  manifest.formatMinorVersion = in["formatMinorVersion"].int64();
  manifest.id = json::readUUID(in["id"]);
  manifest.title = in["title"].string();
  manifest.tags = project_json::readTexts(in["tags"]);
  manifest.createdAt = json::readISODate(in["createdAt"]);
  manifest.modifiedAt = json::readISODate(in["modifiedAt"]);
  manifest.generator = in["generator"].string();
  manifest.saveGeneration = in["saveGeneration"].int64();
  const In list = in["items"];
  project_json::requireArray(list);
  manifest.items.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) manifest.items.push_back(readItem(list.at(i)));
  return manifest;
}

Bytes ProjectLockInfo::encoded() const {
  const JSON document{
      {"sessionID", sessionID.text()},
      {"processID", processID},
      {"hostName", hostName},
      {"generator", generator},
      {"createdAt", json::writeDate(createdAt, DateForm::iso8601)},
  };
  const std::string written = json::write(document, {.pretty = false});
  return Bytes(written.begin(), written.end());
}

ProjectLockInfo ProjectLockInfo::decode(ByteSpan bytes) {
  const json::Tree document = json::parseTree(project_json::textOf(bytes));
  const In in(document);
  ProjectLockInfo lock;
  lock.sessionID = json::readUUID(in["sessionID"]);
  lock.processID = in["processID"].integer<std::int32_t>();
  lock.hostName = in["hostName"].string();
  lock.generator = in["generator"].string();
  lock.createdAt = json::readISODate(in["createdAt"]);
  return lock;
}

std::size_t hashValue(const ResearchProjectItem& item) {
  Hasher h;
  h.add(hashValue(item.id));
  h.add(researchItemKinds.position(item.kind));
  h.addText(item.path);
  h.addText(item.displayName);
  h.addText(item.sha256);
  h.addSigned(item.byteCount);
  addDate(h, item.addedAt);
  addDate(h, item.modifiedAt);
  h.add(item.originalFileName.has_value());
  if (item.originalFileName) h.addText(*item.originalFileName);
  h.add(item.contentFormat.has_value());
  if (item.contentFormat) h.addText(*item.contentFormat);
  return h.value();
}

std::size_t hashValue(const ResearchProjectManifest& manifest) {
  Hasher h;
  h.addText(manifest.format);
  h.addSigned(manifest.formatVersion);
  h.addSigned(manifest.formatMinorVersion);
  h.add(hashValue(manifest.id));
  h.addText(manifest.title);
  h.add(manifest.tags.size());
  for (const std::string& tag : manifest.tags) h.addText(tag);
  addDate(h, manifest.createdAt);
  addDate(h, manifest.modifiedAt);
  h.addText(manifest.generator);
  h.addSigned(manifest.saveGeneration);
  h.add(manifest.items.size());
  for (const ResearchProjectItem& item : manifest.items) h.add(hashValue(item));
  return h.value();
}

std::size_t hashValue(const ProjectLockInfo& lock) {
  Hasher h;
  h.add(hashValue(lock.sessionID));
  h.addSigned(lock.processID);
  h.addText(lock.hostName);
  h.addText(lock.generator);
  addDate(h, lock.createdAt);
  return h.value();
}

}  // namespace pollwick
