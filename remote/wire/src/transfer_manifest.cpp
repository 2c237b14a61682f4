#include "pollwick/remote_wire/transfer_manifest.hpp"

#include <limits>
#include <string_view>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "payload_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/saturating.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"

namespace pollwick {

namespace {

// At most `limit` user-perceived characters; the walk stops after limit + 1.
bool hasAtMostCharacters(std::string_view text, std::size_t limit) {
  return firstGraphemes(text, limit).size() == text.size();
}

// The full Unicode lower-case mapping in the root locale, whatever the
// process's locale (a Turkish "I" lowers to "i" here, as everywhere).
std::string lowerCased(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool isLowerHexSHA256(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Every key required.
constexpr auto transferFileFields =
    record::fields(record::field("path", &TransferFile::path), record::field("byteCount", &TransferFile::byteCount),
                   record::field("sha256", &TransferFile::sha256));

// One more file than the standard limit is made room for, so that validate
// can report the count.
constexpr auto manifestFields = record::fields(
    record::field("transferID", &TransferManifest::transferID),
    record::field("kind", &TransferManifest::kind,
                  record::rawText(&json::readRemoteFileKind)),
    record::field("name", &TransferManifest::name), record::field("note", &TransferManifest::note),
    record::field("files", &TransferManifest::files,
                  record::reserving(static_cast<std::size_t>(TransferLimits::standard.maxFiles) + 1)));

}  // namespace

// TransferFile.

void TransferFile::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, transferFileFields); }
TransferFile TransferFile::readJSON(const json::In& in) {
  return remote_json::readRecord<TransferFile>(in, transferFileFields);
}
std::size_t hashValue(const TransferFile& file) { return record::hash(file, transferFileFields); }

// TransferManifest.

std::int64_t TransferManifest::totalBytes() const {
  std::int64_t total = 0;
  for (const TransferFile& f : files) {
    if (f.byteCount >= 0) total = saturatingAdd(total, f.byteCount);
  }
  return total;
}

void TransferManifest::validate(std::int64_t maxTotal, const TransferLimits& limits) const {
  if (files.empty()) fail(TransferError::invalid("The transfer has no files."));
  // A count beyond int64 cannot be, but compare without a narrowing cast.
  if (limits.maxFiles < 0 || files.size() > static_cast<std::uint64_t>(limits.maxFiles)) {
    fail(TransferError::tooManyFiles(static_cast<std::int64_t>(files.size())));
  }
  if (!hasAtMostCharacters(name, maxNameCharacters) || !hasAtMostCharacters(note, maxNoteCharacters)) {
    fail(TransferError::invalid("Name or note too long."));
  }
  std::unordered_set<std::string> seen;
  seen.reserve(files.size());
  for (const TransferFile& f : files) {
    if (!TransferPath::isSafe(f.path)) fail(TransferError::unsafePath(f.path));
    if (!seen.insert(lowerCased(f.path)).second) fail(TransferError::invalid(f.path + " is listed twice."));
    if (f.byteCount < 0 || f.byteCount > limits.maxFileBytes) fail(TransferError::tooLarge(f.byteCount));
    if (!isLowerHexSHA256(f.sha256)) fail(TransferError::invalid(f.path + ": bad SHA-256."));
  }
  const std::int64_t total = totalBytes();
  if (total > maxTotal) fail(TransferError::tooLarge(total));
}

void TransferManifest::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, manifestFields); }
TransferManifest TransferManifest::readJSON(const json::In& in) {
  return remote_json::readRecord<TransferManifest>(in, manifestFields);
}
std::size_t hashValue(const TransferManifest& manifest) { return record::hash(manifest, manifestFields); }

// Hashes.

std::size_t hashValue(const TransferLimits& limits) {
  Hasher h;
  h.addSigned(limits.maxFiles);
  h.addSigned(limits.maxFileBytes);
  h.addSigned(limits.maxDownloadBytes);
  h.addSigned(limits.maxUploadBytes);
  h.addSigned(limits.chunkSize);
  h.add(limits.window);
  h.addSigned(limits.maxActive);
  h.addDouble(limits.parkedLifetime);
  return h.value();
}

}  // namespace pollwick
