#include "pollwick/remote_server/server_records.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/remote_wire/peer_text.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

namespace {

constexpr auto auditResults = enumTable<AuditResult>({
    {AuditResult::allowed, "allowed", "Allowed"},
    {AuditResult::refused, "refused", "Refused"},
    {AuditResult::failed, "failed", "Failed"},
    {AuditResult::info, "info", "Info"},
});

constexpr std::string_view ellipsis = "\u2026";

// A permission level as its raw value, 0 to 4.
constexpr auto levelNumber = record::custom(
    [](json::Writer& w, PermissionLevel level, const record::Style&) { w.integer(rawValue(level)); },
    [](const json::In& in, const record::Style&) { return json::readPermissionLevel(in); });

constexpr auto auditEntryFields = record::fields(
    record::field("id", &AuditEntry::id), record::field("date", &AuditEntry::date),
    record::field("client", &AuditEntry::client), record::field("fingerprint", &AuditEntry::fingerprint),
    record::field("address", &AuditEntry::address), record::field("request", &AuditEntry::request),
    record::field("required", &AuditEntry::required, levelNumber),
    record::field("granted", &AuditEntry::granted, levelNumber),
    record::field("result", &AuditEntry::result, record::rawText([](const json::In& in) {
                    const auto result = auditResults.fromRaw(in.string());
                    if (!result) in.fail(json::JSONError::Kind::dataCorrupted, "not an audit result");
                    return *result;
                  })),
    record::field("detail", &AuditEntry::detail));

}  // namespace

bool StagingQuota::fits(StagedUse total, StagedUse client, StagedUse adding) const {
  const StagingQuota one = perClient();
  if (adding.bytes < 0 || adding.files < 0) return false;
  return adding.bytes <= bytes - total.bytes && adding.files <= files - total.files &&
         adding.bytes <= one.bytes - client.bytes && adding.files <= one.files - client.files;
}

std::string RemoteLabServerState::description() const {
  switch (kind) {
    case Kind::stopped:
      return "stopped";
    case Kind::starting:
      return "starting";
    case Kind::running:
      return "running(port: " + std::to_string(port) + ")";
    case Kind::failed:
      return "failed(" + message + ")";
  }
  return {};
}

std::size_t hashValue(const RemoteLabServerState& state) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(state.kind));
  h.add(state.port);
  h.addText(state.message);
  return h.value();
}

std::string_view rawValue(AuditResult result) { return auditResults.rawValue(result); }

std::optional<AuditResult> auditResultFromRaw(std::string_view raw) { return auditResults.fromRaw(raw); }

std::string_view title(AuditResult result) { return auditResults.title(result); }

AuditEntry AuditEntry::server(std::string request, std::string detail, Date date) {
  AuditEntry entry;
  entry.id = UUID::random();
  entry.date = date;
  entry.client = std::string(serverClient);
  entry.request = std::move(request);
  entry.result = AuditResult::info;
  entry.detail = std::move(detail);
  return entry;
}

void AuditEntry::writeJSON(json::Writer& w, DateForm dates) const {
  record::writeObject(w, *this, auditEntryFields, {dates});
}

AuditEntry AuditEntry::readJSON(const json::In& in, DateForm dates) {
  return record::readObject<AuditEntry>(in, auditEntryFields, {dates});
}

Bytes AuditEntry::jsonData() const { return jsonPayload(*this); }

AuditEntry AuditEntry::fromJSONData(ByteSpan data) { return fromJSONPayload<AuditEntry>(data); }

std::size_t hashValue(const AuditEntry& entry) {
  Hasher h;
  h.add(hashValue(entry.id));
  h.addDouble(entry.date.sinceReferenceDate);
  h.addText(entry.client);
  h.add(entry.fingerprint.has_value());
  if (entry.fingerprint) h.addText(*entry.fingerprint);
  h.add(entry.address.has_value());
  if (entry.address) h.addText(*entry.address);
  h.addText(entry.request);
  h.addSigned(entry.required ? rawValue(*entry.required) : -1);
  h.addSigned(entry.granted ? rawValue(*entry.granted) : -1);
  h.add(static_cast<std::uint64_t>(entry.result));
  h.addText(entry.detail);
  return h.value();
}

std::size_t hashValue(const ConnectedClient& client) {
  Hasher h;
  h.add(hashValue(client.id));
  h.addText(client.name);
  h.addText(client.platform);
  h.addText(client.fingerprint);
  h.addSigned(rawValue(client.permission));
  h.addText(client.address);
  h.addDouble(client.connectedAt.sinceReferenceDate);
  h.add(client.subscribed);
  h.add(client.droppedEvents);
  return h.value();
}

void sortByConnectionDate(std::vector<ConnectedClient>& clients) {
  std::stable_sort(clients.begin(), clients.end(), [](const ConnectedClient& a, const ConnectedClient& b) {
    return a.connectedAt < b.connectedAt;
  });
}

std::string cutAuditText(std::string_view text, std::size_t maxBytes) {
  std::string valid = isValidUTF8(text) ? std::string(text) : validUTF8(text);
  if (valid.size() <= maxBytes) return valid;
  const std::size_t room = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
  std::string out(graphemesWithin(valid, room));
  out += ellipsis;
  return out;
}

namespace {

constexpr std::string_view keptRequests[] = {"Pair", "Show pairing code", "Pairing code", "Change permission",
                                             "Remove pairing", AuditLog::keyInUseRequest};

bool isKeyWarning(const AuditEntry& entry) {
  return entry.request == AuditLog::keyInUseRequest && entry.result == AuditResult::info && entry.fingerprint;
}

bool isFoldable(const AuditEntry& entry) {
  return entry.result == AuditResult::refused && entry.client == AuditEntry::unknownClient && entry.address;
}

std::string foldedDetail(const std::string& detail, std::int64_t count) {
  return fmt::format("{} Refused {} within a minute.", detail, countedText(count, "time", "times"));
}

}  // namespace

bool AuditLog::isKept(const AuditEntry& entry) {
  if (entry.result == AuditResult::refused) return false;
  return std::find(std::begin(keptRequests), std::end(keptRequests), entry.request) != std::end(keptRequests);
}

AuditEntry* AuditLog::find(const UUID& id) {
  // A fold's entry is a recent one: looked for from the newest.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

bool AuditLog::foldInto(const AuditEntry& entry) {
  // Folds whose minute is over end; so does the oldest beyond the most kept.
  std::erase_if(folds_, [&](const Fold& fold) {
    return !(entry.date.sinceReferenceDate < fold.since.sinceReferenceDate + foldSeconds) && !fold.updated;
  });
  if (!isFoldable(entry)) return false;
  for (auto fold = folds_.begin(); fold != folds_.end(); ++fold) {
    if (fold->request != entry.request || fold->address != *entry.address || fold->detail != entry.detail) continue;
    if (!(entry.date.sinceReferenceDate < fold->since.sinceReferenceDate + foldSeconds)) continue;
    AuditEntry* counted = find(fold->id);
    if (counted == nullptr) {
      folds_.erase(fold);  // pushed out: the refusal starts a new entry
      return false;
    }
    ++fold->count;
    fold->updated = true;
    counted->detail = cutAuditText(foldedDetail(fold->detail, fold->count));
    return true;
  }
  return false;
}

void AuditLog::Repeat::note(const std::optional<std::string>& address) {
  if (!address) return;
  if (!recent.empty() && recent.front() != *address) roams = true;
  std::erase(recent, *address);
  recent.push_front(*address);
  if (recent.size() > 3) recent.pop_back();
  if (seen.contains(*address)) return;
  ++addresses;
  if (seen.size() < maxKeyAddresses) seen.insert(*address);
}

std::string AuditLog::Repeat::countedDetail() const {
  std::string text = detail;
  if (roams && !recent.empty()) {
    const std::vector<std::string> latest(recent.begin(), recent.end());
    text += " Most recently from ";
    if (latest.size() == 1) {
      text += latest.front();
    } else {
      text += fmt::format("{} and {}", fmt::join(latest.begin(), latest.end() - 1, ", "), latest.back());
    }
    const std::int64_t others = addresses - static_cast<std::int64_t>(latest.size());
    if (others > 0) text += ", and " + countedText(others, "other address", "other addresses");
    text += ".";
  }
  return fmt::format("{} Noted {}.", text, countedText(count, "time", "times"));
}

bool AuditLog::repeatInto(const AuditEntry& entry) {
  if (!isKeyWarning(entry)) return false;
  for (auto repeat = repeats_.begin(); repeat != repeats_.end(); ++repeat) {
    if (repeat->fingerprint != *entry.fingerprint) continue;
    AuditEntry* counted = find(repeat->id);
    if (counted == nullptr) {
      repeats_.erase(repeat);  // pushed out: the warning starts a new entry
      return false;
    }
    ++repeat->count;
    repeat->updated = true;
    if (entry.detail != repeat->detail) repeat->roams = true;
    repeat->note(entry.address);
    counted->date = entry.date;
    counted->detail = cutAuditText(repeat->countedDetail());
    return true;
  }
  return false;
}

void AuditLog::dropOne() {
  auto dropped = std::find_if(entries_.begin(), entries_.end(), [](const AuditEntry& e) { return !isKept(e); });
  if (dropped == entries_.end()) dropped = std::find_if(entries_.begin(), entries_.end(), isKeyWarning);
  if (dropped == entries_.end()) dropped = entries_.begin();
  if (isKeyWarning(*dropped)) {
    std::erase_if(repeats_, [&](const Repeat& repeat) { return repeat.id == dropped->id; });
  }
  entries_.erase(dropped);
}

const AuditEntry* AuditLog::record(AuditEntry entry) {
  for (std::string* text : {&entry.client, &entry.request, &entry.detail}) *text = cutAuditText(PeerText::visible(*text));
  for (std::optional<std::string>* text : {&entry.fingerprint, &entry.address}) {
    if (*text) **text = cutAuditText(PeerText::visible(**text));
  }
  // The texts as kept are what a fold compares.
  if (foldInto(entry) || repeatInto(entry)) return nullptr;
  while (entries_.size() >= capacity) dropOne();
  entries_.push_back(std::move(entry));
  const AuditEntry& kept = entries_.back();
  if (isFoldable(kept)) {
    if (folds_.size() >= maxFolds) folds_.pop_front();
    folds_.push_back(Fold{kept.request, *kept.address, kept.detail, kept.id, kept.date});
  }
  if (isKeyWarning(kept)) {
    if (repeats_.size() >= maxFolds) repeats_.pop_front();
    repeats_.push_back(Repeat{*kept.fingerprint, kept.detail, kept.id});
    repeats_.back().note(kept.address);
  }
  return &kept;
}

std::vector<AuditEntry> AuditLog::takeUpdated() {
  std::vector<AuditEntry> updated;
  for (Fold& fold : folds_) {
    if (!fold.updated) continue;
    fold.updated = false;
    if (const AuditEntry* entry = find(fold.id)) updated.push_back(*entry);
  }
  for (Repeat& repeat : repeats_) {
    if (!repeat.updated) continue;
    repeat.updated = false;
    if (const AuditEntry* entry = find(repeat.id)) updated.push_back(*entry);
  }
  return updated;
}

}  // namespace pollwick
