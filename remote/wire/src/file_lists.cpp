#include "pollwick/remote_wire/file_lists.hpp"

#include <algorithm>
#include <utility>

#include "payload_json.hpp"

namespace pollwick {

namespace {

constexpr auto fileKindText = record::rawText(&json::readRemoteFileKind);

constexpr auto fileEntryFields = record::fields(
    record::field("id", &RemoteFileEntry::id), record::field("kind", &RemoteFileEntry::kind, fileKindText),
    record::field("name", &RemoteFileEntry::name), record::field("detail", &RemoteFileEntry::detail),
    record::field("byteCount", &RemoteFileEntry::byteCount), record::field("modifiedAt", &RemoteFileEntry::modifiedAt),
    record::field("itemCount", &RemoteFileEntry::itemCount),
    record::field("unavailableReason", &RemoteFileEntry::unavailableReason));

constexpr auto fileListRequestFields =
    record::fields(record::field("requestID", &FileListRequest::requestID),
                   record::field("kinds", &FileListRequest::kinds, record::list(fileKindText)));

constexpr auto fileListReplyFields = record::fields(
    record::field("requestID", &FileListReply::requestID),
    record::field("entries", &FileListReply::entries, record::atMost(FileListReply::maxEntries)),
    record::field("truncated", &FileListReply::truncated));

}  // namespace

// RemoteFileEntry.

void RemoteFileEntry::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, fileEntryFields); }
RemoteFileEntry RemoteFileEntry::readJSON(const json::In& in) {
  return remote_json::readRecord<RemoteFileEntry>(in, fileEntryFields);
}
std::size_t hashValue(const RemoteFileEntry& entry) { return record::hash(entry, fileEntryFields); }

// FileListRequest.

std::vector<RemoteFileKind> FileListRequest::wantedKinds() const {
  std::vector<RemoteFileKind> out;
  for (const RemoteFileKind kind : allRemoteFileKinds()) {
    const bool named = kinds.empty() || std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    if (named && macOffers(kind)) out.push_back(kind);
  }
  return out;
}

void FileListRequest::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, fileListRequestFields); }
FileListRequest FileListRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<FileListRequest>(in, fileListRequestFields);
}
std::size_t hashValue(const FileListRequest& request) { return record::hash(request, fileListRequestFields); }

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

void FileListReply::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, fileListReplyFields); }
FileListReply FileListReply::readJSON(const json::In& in) {
  return remote_json::readRecord<FileListReply>(in, fileListReplyFields);
}
std::size_t hashValue(const FileListReply& reply) { return record::hash(reply, fileListReplyFields); }

}  // namespace pollwick
