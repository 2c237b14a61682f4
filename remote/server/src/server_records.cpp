#include "pollwick/remote_server/server_records.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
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

// A refusal of a connection without a session, from one address.
bool isConnectionRefusal(const AuditEntry& entry) {
  return entry.result == AuditResult::refused && entry.client == AuditEntry::unknownClient && entry.address;
}

// What folds within a minute: every entry about one address that is not
// kept and not the server's own, connection refusals and a session's
// requests, refusals and failures alike; not a handshake's rejection, each
// of which ends a connection that got through TLS with a key (a client's
// share of the log bounds them).
bool isFoldable(const AuditEntry& entry) {
  return entry.address && entry.client != AuditEntry::serverClient && entry.request != "Handshake" &&
         !AuditLog::isKept(entry);
}

// What every refusal fold's count begins with, after the first refusal's
// reason.
constexpr std::string_view countMarker = " Refused ";

// The word a fold counts its entries with: " Refused 3 times", " Allowed 3
// times", " Failed 3 times", " Noted 3 times".
std::string_view countWord(AuditResult result) {
  switch (result) {
    case AuditResult::allowed: return "Allowed";
    case AuditResult::refused: return "Refused";
    case AuditResult::failed: return "Failed";
    case AuditResult::info: return "Noted";
  }
  return "Noted";
}

std::string foldedDetail(const std::string& detail, AuditResult result, std::int64_t count) {
  return fmt::format("{}{}{} {} within a minute.", detail, detail.empty() ? "" : " ", countWord(result),
                     countedText(count, "time", "times"));
}

// "a", "a and b", "a, b and c".
std::string addressList(const std::deque<std::string>& addresses) {
  const std::vector<std::string> latest(addresses.begin(), addresses.end());
  if (latest.size() <= 1) return latest.empty() ? std::string() : latest.front();
  return fmt::format("{} and {}", fmt::join(latest.begin(), latest.end() - 1, ", "), latest.back());
}

// The range an address's refusals fold into past the single addresses: its
// IPv4 /24 or IPv6 /64 (an IPv4-mapped address as IPv4); empty for text
// that is no address.
std::string addressRange(const std::string& address) {
  char text[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    v4.s_addr = htonl(ntohl(v4.s_addr) & 0xFFFFFF00u);
    return ::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? std::string(text) + "/24" : std::string();
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return addressRange(::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? std::string(text) : std::string());
  }
  std::fill(std::begin(v6.s6_addr) + 8, std::end(v6.s6_addr), std::uint8_t{0});
  return ::inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr ? std::string(text) + "/64" : std::string();
}

}  // namespace

bool AuditLog::isKeyWarning(const AuditEntry& entry) {
  return entry.request == AuditLog::keyInUseRequest && entry.result == AuditResult::info && entry.fingerprint;
}

std::optional<std::string_view> AuditLog::holderOf(const AuditEntry& entry) {
  if (entry.client == AuditEntry::serverClient) return std::nullopt;
  if (entry.fingerprint) return std::string_view(*entry.fingerprint);
  if (entry.address) return std::string_view(*entry.address);
  return std::nullopt;
}

bool AuditLog::isKept(const AuditEntry& entry) {
  if (entry.result == AuditResult::refused) return false;
  return std::find(std::begin(keptRequests), std::end(keptRequests), entry.request) != std::end(keptRequests);
}

std::string_view AuditLog::refusalReason(const AuditEntry& entry) {
  const std::string_view detail = entry.detail;
  const std::size_t counted = detail.find(countMarker);
  return counted == std::string_view::npos ? detail : detail.substr(0, counted);
}

AuditEntry* AuditLog::find(const UUID& id) {
  // A fold's entry is a recent one: looked for from the newest.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->id == id) return &*it;
  }
  return nullptr;
}

std::string AuditLog::foldKey(const AuditEntry& entry) {
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", entry.client, entry.fingerprint.value_or(std::string()),
                     entry.address.value_or(std::string()), rawValue(entry.result), entry.request, entry.detail);
}

void AuditLog::endFolds(Date now) {
  // Nothing to look at before the earliest fold's minute is over.
  if (now.sinceReferenceDate < foldsEndFrom_) return;
  foldsEndFrom_ = std::numeric_limits<double>::infinity();
  for (auto key = folds_.begin(); key != folds_.end();) {
    foldCount_ -= std::erase_if(key->second, [&](const Fold& fold) {
      return !(now.sinceReferenceDate < fold.since.sinceReferenceDate + foldSeconds) && !fold.updated;
    });
    for (const Fold& fold : key->second) {
      foldsEndFrom_ = std::min(foldsEndFrom_, fold.since.sinceReferenceDate + foldSeconds);
    }
    key = key->second.empty() ? folds_.erase(key) : std::next(key);
  }
}

bool AuditLog::foldInto(const AuditEntry& entry) {
  if (!isFoldable(entry)) return false;
  const auto key = folds_.find(foldKey(entry));
  if (key == folds_.end()) return false;
  std::vector<Fold>& same = key->second;
  // Folds of this key whose minute is over end (kept until their last count
  // was taken).
  foldCount_ -= std::erase_if(same, [&](const Fold& fold) {
    return !(entry.date.sinceReferenceDate < fold.since.sinceReferenceDate + foldSeconds) && !fold.updated;
  });
  for (auto fold = same.begin(); fold != same.end(); ++fold) {
    if (!(entry.date.sinceReferenceDate < fold->since.sinceReferenceDate + foldSeconds)) continue;
    AuditEntry* counted = find(fold->id);
    if (counted == nullptr) {
      same.erase(fold);  // pushed out: the refusal starts a new entry
      --foldCount_;
      if (same.empty()) folds_.erase(key);
      return false;
    }
    ++fold->count;
    fold->updated = true;
    counted->detail = cutAuditText(foldedDetail(fold->detail, fold->result, fold->count));
    return true;
  }
  if (same.empty()) folds_.erase(key);
  return false;
}

void AuditLog::CoarseFold::note(const std::string& address) {
  std::erase(recent, address);
  recent.push_front(address);
  if (recent.size() > 3) recent.pop_back();
}

std::string AuditLog::CoarseFold::countedDetail() const {
  const std::string from = range.empty() ? std::string("many addresses") : "addresses in " + range;
  return fmt::format("{}{}{} from {}, most recently {}.", detail, countMarker, countedText(count, "time", "times"),
                     from, addressList(recent));
}

bool AuditLog::foldCoarse(const AuditEntry& entry) {
  std::string range = addressRange(*entry.address);
  const auto matches = [&](const CoarseFold& fold, const std::string& scope) {
    return fold.range == scope && fold.request == entry.request && fold.detail == entry.detail;
  };
  auto fold = std::find_if(coarse_.begin(), coarse_.end(), [&](const CoarseFold& f) { return matches(f, range); });
  if (fold == coarse_.end() && !range.empty()) {
    const auto ranges =
        std::count_if(coarse_.begin(), coarse_.end(), [](const CoarseFold& f) { return !f.range.empty(); });
    if (static_cast<std::size_t>(ranges) >= maxRangeFolds) {
      range.clear();
      fold = std::find_if(coarse_.begin(), coarse_.end(), [&](const CoarseFold& f) { return matches(f, range); });
    }
  }
  if (fold != coarse_.end()) {
    if (AuditEntry* counted = find(fold->id)) {
      ++fold->count;
      fold->updated = true;
      fold->note(*entry.address);
      counted->date = entry.date;
      counted->detail = cutAuditText(fold->countedDetail());
      return true;
    }
    coarse_.erase(fold);  // pushed out: the refusal starts a new entry
  }
  CoarseFold made{entry.request, entry.detail, std::move(range), UUID::random()};
  made.note(*entry.address);
  AuditEntry counting = entry;
  counting.id = made.id;
  counting.address.reset();  // the range or the addresses are in the detail
  counting.detail = cutAuditText(made.countedDetail());
  while (entries_.size() >= capacity) dropOne(counting);
  entries_.push_back(std::move(counting));
  coarse_.push_back(std::move(made));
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
    text += " Most recently from " + addressList(recent);
    const std::int64_t others = addresses - static_cast<std::int64_t>(recent.size());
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

void AuditLog::dropOne(const AuditEntry& incoming) {
  const auto dropped = entryToDrop(entries_.begin(), entries_.end(), incoming);
  if (isKeyWarning(*dropped)) {
    std::erase_if(repeats_, [&](const Repeat& repeat) { return repeat.id == dropped->id; });
  }
  if (isConnectionRefusal(*dropped)) --addressEntries_;
  std::erase_if(coarse_, [&](const CoarseFold& fold) { return fold.id == dropped->id; });
  entries_.erase(dropped);
}

void AuditLog::noteClientAddress(const AuditEntry& entry) {
  if (!entry.fingerprint || !entry.address || entry.result != AuditResult::allowed) return;
  std::erase(clientAddresses_, *entry.address);
  clientAddresses_.push_front(*entry.address);
  if (clientAddresses_.size() > maxClientAddresses) clientAddresses_.pop_back();
}

bool AuditLog::isClientAddress(const std::string& address) const {
  return std::find(clientAddresses_.begin(), clientAddresses_.end(), address) != clientAddresses_.end();
}

const AuditEntry* AuditLog::record(AuditEntry entry) {
  for (std::string* text : {&entry.client, &entry.request, &entry.detail}) *text = cutAuditText(PeerText::visible(*text));
  for (std::optional<std::string>* text : {&entry.fingerprint, &entry.address}) {
    if (*text) **text = cutAuditText(PeerText::visible(**text));
  }
  // The texts as kept are what a fold compares.
  if (foldInto(entry) || repeatInto(entry)) return nullptr;
  // A paired client's address keeps an entry of its own, however many
  // addresses came before.
  if (isConnectionRefusal(entry) && addressEntries_ >= maxFolds && !isClientAddress(*entry.address)) {
    if (foldCoarse(entry)) return nullptr;
    return &entries_.back();
  }
  while (entries_.size() >= capacity) dropOne(entry);
  entries_.push_back(std::move(entry));
  const AuditEntry& kept = entries_.back();
  noteClientAddress(kept);
  if (isFoldable(kept)) {
    if (isConnectionRefusal(kept)) ++addressEntries_;
    if (foldCount_ >= maxFolds) endFolds(kept.date);
    folds_[foldKey(kept)].push_back(Fold{kept.result, kept.detail, kept.id, kept.date});
    ++foldCount_;
    foldsEndFrom_ = std::min(foldsEndFrom_, kept.date.sinceReferenceDate + foldSeconds);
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
  for (auto& [key, same] : folds_) {
    for (Fold& fold : same) {
      if (!fold.updated) continue;
      fold.updated = false;
      if (const AuditEntry* entry = find(fold.id)) updated.push_back(*entry);
    }
  }
  for (Repeat& repeat : repeats_) {
    if (!repeat.updated) continue;
    repeat.updated = false;
    if (const AuditEntry* entry = find(repeat.id)) updated.push_back(*entry);
  }
  for (CoarseFold& fold : coarse_) {
    if (!fold.updated) continue;
    fold.updated = false;
    if (const AuditEntry* entry = find(fold.id)) updated.push_back(*entry);
  }
  return updated;
}

}  // namespace pollwick
