// A stored audit entry's JSON, as the host reads its audit file back. An
// entry that reads must write, read back equal and hash alike; recorded in
// an audit log, each of its texts must be valid UTF-8 of at most 1024 bytes
// that holds no control, line separator or bidirectional formatting character.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "pollwick/core/utf8.hpp"
#include "pollwick/remote_server/server_records.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/peer_text.hpp"

namespace {

using namespace pollwick;

bool withinLimit(const std::string& text) {
  return text.size() <= AuditLog::maxTextBytes && isValidUTF8(text) && PeerText::visible(text) == text;
}
bool withinLimit(const std::optional<std::string>& text) { return !text || withinLimit(*text); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  AuditEntry entry;
  try {
    entry = AuditEntry::fromJSONData(ByteSpan(data, size));
  } catch (const MessageFailure& f) {
    if (!(f.error == MessageError::malformed(std::string(malformedJSONDetail)))) std::abort();
    return 0;
  }
  const Bytes written = entry.jsonData();
  const AuditEntry again = AuditEntry::fromJSONData(written);
  if (!(again == entry) || hashValue(again) != hashValue(entry) || !(again.jsonData() == written)) std::abort();
  AuditLog log;
  const AuditEntry* recorded = log.record(entry);  // the first entry of a log never folds
  if (recorded == nullptr) std::abort();
  const AuditEntry& kept = *recorded;
  if (!withinLimit(kept.client) || !withinLimit(kept.request) || !withinLimit(kept.detail) ||
      !withinLimit(kept.fingerprint) || !withinLimit(kept.address) || kept.id != entry.id) {
    std::abort();
  }
  return 0;
}
