#include "pollwick/remote_server/server_records.hpp"

#include <algorithm>
#include <utility>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick {

namespace {

constexpr auto auditResults = enumTable<AuditResult>({
    {AuditResult::allowed, "allowed", "Allowed"},
    {AuditResult::refused, "refused", "Refused"},
    {AuditResult::failed, "failed", "Failed"},
    {AuditResult::info, "info", "Info"},
});

constexpr std::string_view ellipsis = "\u2026";

PermissionLevel readLevel(const json::In& in) {
  const auto level = permissionLevelFromRaw(in.int64());
  if (!level) in.fail(json::JSONError::Kind::dataCorrupted, "not a permission level (0 to 4)");
  return *level;
}

void cutInPlace(std::string& text) {
  if (text.size() > AuditLog::maxTextBytes || !isValidUTF8(text)) text = cutAuditText(text);
}

void cutInPlace(std::optional<std::string>& text) {
  if (text) cutInPlace(*text);
}

}  // namespace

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

void AuditEntry::writeJSON(json::Writer& w) const {
  w.beginObject();
  if (address) {
    w.key("address");
    remote_json::writeText(w, *address);
  }
  w.key("client");
  remote_json::writeText(w, client);
  w.key("date");
  json::writeDate(w, date, remoteDateForm);
  w.key("detail");
  remote_json::writeText(w, detail);
  if (fingerprint) {
    w.key("fingerprint");
    remote_json::writeText(w, *fingerprint);
  }
  if (granted) {
    w.key("granted");
    w.integer(rawValue(*granted));
  }
  w.key("id");
  w.string(id.text());
  w.key("request");
  remote_json::writeText(w, request);
  if (required) {
    w.key("required");
    w.integer(rawValue(*required));
  }
  w.key("result");
  w.string(rawValue(result));
  w.endObject();
}

AuditEntry AuditEntry::readJSON(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
  AuditEntry entry;
  entry.id = json::readUUID(in["id"]);
  entry.date = json::readDate(in["date"], remoteDateForm);
  entry.client = in["client"].string();
  if (auto value = in.optional("fingerprint")) entry.fingerprint = value->string();
  if (auto value = in.optional("address")) entry.address = value->string();
  entry.request = in["request"].string();
  if (auto value = in.optional("required")) entry.required = readLevel(*value);
  if (auto value = in.optional("granted")) entry.granted = readLevel(*value);
  const json::In result = in["result"];
  const auto readResult = auditResultFromRaw(result.string());
  if (!readResult) result.fail(json::JSONError::Kind::dataCorrupted, "not an audit result");
  entry.result = *readResult;
  entry.detail = in["detail"].string();
  return entry;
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

const AuditEntry& AuditLog::record(AuditEntry entry) {
  cutInPlace(entry.client);
  cutInPlace(entry.fingerprint);
  cutInPlace(entry.address);
  cutInPlace(entry.request);
  cutInPlace(entry.detail);
  while (entries_.size() >= capacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
  return entries_.back();
}

}  // namespace pollwick
