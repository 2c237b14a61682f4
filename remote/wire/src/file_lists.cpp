#include "pollwick/remote_wire/file_lists.hpp"

#include <algorithm>
#include <utility>

#include "payload_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"

namespace pollwick {

// RemoteFileEntry.

void RemoteFileEntry::writeJSON(json::Writer& w) const {
  w.beginObject();
  remote_json::writeOptionalInteger(w, "byteCount", byteCount);
  w.key("detail");
  remote_json::writeText(w, detail);
  w.key("id");
  remote_json::writeText(w, id);
  remote_json::writeOptionalInteger(w, "itemCount", itemCount);
  w.key("kind");
  w.string(rawValue(kind));
  remote_json::writeOptionalDate(w, "modifiedAt", modifiedAt);
  w.key("name");
  remote_json::writeText(w, name);
  remote_json::writeOptionalText(w, "unavailableReason", unavailableReason);
  w.endObject();
}

RemoteFileEntry RemoteFileEntry::readJSON(const json::In& in) {
  RemoteFileEntry e;
  e.id = in["id"].string();
  e.kind = json::readRemoteFileKind(in["kind"]);
  e.name = in["name"].string();
  e.detail = in["detail"].string();
  e.byteCount = remote_json::readOptionalInteger<std::int64_t>(in, "byteCount");
  e.modifiedAt = remote_json::readOptionalDate(in, "modifiedAt");
  e.itemCount = remote_json::readOptionalInteger<std::int64_t>(in, "itemCount");
  e.unavailableReason = remote_json::readOptionalText(in, "unavailableReason");
  return e;
}

// FileListRequest.

std::vector<RemoteFileKind> FileListRequest::wantedKinds() const {
  std::vector<RemoteFileKind> out;
  for (const RemoteFileKind kind : allRemoteFileKinds()) {
    const bool named = kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    if (named && macOffers(kind)) out.push_back(kind);
  }
  return out;
}

void FileListRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("kinds");
  w.beginArray();
  for (const RemoteFileKind k : kinds) w.string(rawValue(k));
  w.endArray();
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

FileListRequest FileListRequest::readJSON(const json::In& in) {
  FileListRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.kinds = json::readList(in["kinds"], [](const json::In& k) { return json::readRemoteFileKind(k); });
  return r;
}

// FileListReply.

FileListReply FileListReply::answering(const FileListRequest& request, std::vector<RemoteFileEntry> offered) {
  const std::vector<RemoteFileKind> wanted = request.wantedKinds();
  std::erase_if(offered, [&](const RemoteFileEntry& e) {
    return std::find(wanted.begin(), wanted.end(), e.kind) == wanted.end();
  });
  FileListReply reply;
  reply.requestID = request.requestID;
  reply.truncated = offered.size() > maxEntries;
  if (reply.truncated) offered.resize(maxEntries);
  reply.entries = std::move(offered);
  return reply;
}

void FileListReply::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("entries");
  remote_json::checkCount(w, entries.size(), maxEntries);
  w.beginArray();
  for (const auto& e : entries) e.writeJSON(w);
  w.endArray();
  w.key("requestID");
  w.integer(requestID);
  w.key("truncated");
  w.boolean(truncated);
  w.endObject();
}

FileListReply FileListReply::readJSON(const json::In& in) {
  FileListReply r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.entries = remote_json::readBoundedList(in["entries"], maxEntries,
                                           [](const json::In& e) { return RemoteFileEntry::readJSON(e); });
  r.truncated = in["truncated"].boolean();
  return r;
}

// Hashes.

std::size_t hashValue(const RemoteFileEntry& entry) {
  Hasher h;
  h.addText(entry.id);
  h.add(static_cast<std::uint64_t>(entry.kind));
  h.addText(entry.name);
  h.addText(entry.detail);
  remote_json::addOptionalInteger(h, entry.byteCount);
  remote_json::addOptionalDate(h, entry.modifiedAt);
  remote_json::addOptionalInteger(h, entry.itemCount);
  remote_json::addOptionalText(h, entry.unavailableReason);
  return h.value();
}

std::size_t hashValue(const FileListRequest& request) {
  Hasher h;
  h.add(request.requestID);
  h.add(request.kinds.size());
  for (const RemoteFileKind k : request.kinds) h.add(static_cast<std::uint64_t>(k));
  return h.value();
}

std::size_t hashValue(const FileListReply& reply) {
  Hasher h;
  h.add(reply.requestID);
  h.add(reply.entries.size());
  for (const auto& e : reply.entries) h.add(hashValue(e));
  h.add(reply.truncated);
  return h.value();
}

}  // namespace pollwick
