#include "pollwick/remote_wire/handshake.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/core/base64.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "wire_hash.hpp"

namespace pollwick {

namespace {

struct FeatureRow {
  RemoteFeature value;
  std::string_view raw;
  std::string_view title;
  std::int64_t minimumMinor;
};

constexpr auto remoteFeatures = enumTable<FeatureRow>({
    {RemoteFeature::directAnalysis, "directAnalysis", "Direct Analysis through the Mac", 1},
    {RemoteFeature::interfaceReader, "interfaceReader", "Interface reader control", 1},
    {RemoteFeature::fileExchange, "fileExchange", "File exchange", 1},
    {RemoteFeature::remoteTests, "remoteTests", "Remote test runs", 1},
});
constexpr auto remoteFeatureCases = remoteFeatures.cases();

struct PermissionRow {
  PermissionLevel value;
  std::string_view raw;  // the case name
  std::string_view title;
  std::string_view summary;
  std::int64_t number;  // the JSON form
};

constexpr auto permissionLevels = enumTable<PermissionRow>({
    {PermissionLevel::viewOnly, "viewOnly", "View Only",
     "Device list, cached descriptors, the live transfer stream, statistics and downloads of the Mac's files. "
     "Nothing is sent to a device.",
     0},
    {PermissionLevel::captureControl, "captureControl", "Capture Control",
     "Also: timeline markers, the HID listener and the interface reader on the Mac, LED observations, and sending "
     "notes, annotations and discovery sessions to the Mac.",
     1},
    {PermissionLevel::deviceDiagnostics, "deviceDiagnostics", "Device Diagnostics",
     "Also: read descriptors from the device and run the Mac's read-only Direct Device Analysis.", 2},
    {PermissionLevel::verifiedCommandExecution, "verifiedCommandExecution", "Verified Command Execution",
     "Also: send documented or verified commands from the Mac's profiles. Every send still passes the Mac's "
     "command safety checks.",
     3},
    {PermissionLevel::testAutomation, "testAutomation", "Test Automation",
     "Also: run the Mac's test sequences and add device profiles to the Mac's library. Imported commands lose "
     "their verified status until checked on the Mac.",
     4},
});
constexpr auto permissionLevelCases = permissionLevels.cases();

constexpr auto helloModes = enumTable<HelloMode>({
    {HelloMode::pair, "pair", "Pair"},
    {HelloMode::session, "session", "Session"},
});

}  // namespace

const std::vector<std::string>& RemoteLab::capabilities() {
  static const std::vector<std::string> tokens = [] {
    std::vector<std::string> out{"events-v1", "lzfse"};
    for (const RemoteFeature f : remoteFeatureCases) out.push_back(std::string(rawValue(f)) + "-v1");
    return out;
  }();
  return tokens;
}

const std::array<RemoteFeature, 4>& allRemoteFeatures() { return remoteFeatureCases; }
std::string_view rawValue(RemoteFeature feature) { return remoteFeatures.rawValue(feature); }
std::optional<RemoteFeature> remoteFeatureFromRaw(std::string_view raw) { return remoteFeatures.fromRaw(raw); }
std::string_view title(RemoteFeature feature) { return remoteFeatures.title(feature); }
std::int64_t minimumMinor(RemoteFeature feature) { return remoteFeatures.row(feature).minimumMinor; }

std::string updateMacMessage(RemoteFeature feature) {
  return fmt::format("{} needs a newer Pollwick on the Mac (Remote Lab 1.{}). Update Pollwick on the Mac.",
                     title(feature), minimumMinor(feature));
}

const std::array<PermissionLevel, 5>& allPermissionLevels() { return permissionLevelCases; }
std::int64_t rawValue(PermissionLevel level) { return permissionLevels.row(level).number; }
std::string_view title(PermissionLevel level) { return permissionLevels.title(level); }
std::string_view summary(PermissionLevel level) { return permissionLevels.row(level).summary; }

std::optional<PermissionLevel> permissionLevelFromRaw(std::int64_t raw) {
  for (const auto& row : permissionLevels.rows()) {
    if (row.number == raw) return row.value;
  }
  return std::nullopt;
}

PermissionLevel json::readPermissionLevel(const In& in) {
  const auto level = permissionLevelFromRaw(in.int64());
  if (!level) in.fail(JSONError::Kind::dataCorrupted, "not a permission level (0 to 4)");
  return *level;
}

std::string_view rawValue(HelloMode mode) { return helloModes.rawValue(mode); }
std::optional<HelloMode> helloModeFromRaw(std::string_view raw) { return helloModes.fromRaw(raw); }

// Hello.

bool Hello::supports(RemoteFeature feature) const {
  return protocolVersion == RemoteLab::protocolVersion && minor() >= minimumMinor(feature);
}

bool Hello::hasCapability(std::string_view token) const {
  return std::find(capabilities.begin(), capabilities.end(), token) != capabilities.end();
}

void Hello::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("appVersion");
  remote_json::writeText(w, appVersion);
  w.key("capabilities");
  w.beginArray();
  for (const auto& c : capabilities) remote_json::writeText(w, c);
  w.endArray();
  if (mode) {
    w.key("mode");
    w.string(rawValue(*mode));
  }
  w.key("name");
  remote_json::writeText(w, name);
  w.key("nonce");
  remote_json::writeBase64(w, nonce);
  w.key("platform");
  remote_json::writeText(w, platform);
  if (protocolMinor) {
    w.key("protocolMinor");
    w.integer(*protocolMinor);
  }
  w.key("protocolVersion");
  w.integer(protocolVersion);
  w.key("publicKey");
  remote_json::writeBase64(w, publicKey);
  w.endObject();
}

Hello Hello::readJSON(const json::In& in) {
  Hello h;
  h.protocolVersion = in["protocolVersion"].int64();
  if (auto m = in.optional("protocolMinor")) h.protocolMinor = m->int64();
  h.appVersion = in["appVersion"].string();
  h.name = in["name"].string();
  h.platform = in["platform"].string();
  h.capabilities = json::readList(in["capabilities"], [](const json::In& c) { return c.string(); });
  if (auto m = in.optional("mode")) h.mode = helloModes.read(*m);
  h.nonce = json::readBase64(in["nonce"]);
  h.publicKey = json::readBase64(in["publicKey"]);
  return h;
}

// AuthProof.

void AuthProof::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("mac");
  remote_json::writeBase64(w, mac);
  w.endObject();
}

AuthProof AuthProof::readJSON(const json::In& in) { return AuthProof{json::readBase64(in["mac"])}; }

// SessionInfo.

void SessionInfo::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("payloadsShared");
  w.boolean(payloadsShared);
  w.key("permission");
  w.integer(rawValue(permission));
  w.key("serverFingerprint");
  remote_json::writeText(w, serverFingerprint);
  w.key("serverName");
  remote_json::writeText(w, serverName);
  w.key("sessionID");
  w.string(sessionID.text());
  w.key("streamEpoch");
  w.string(streamEpoch.text());
  w.endObject();
}

SessionInfo SessionInfo::readJSON(const json::In& in) {
  SessionInfo s;
  s.sessionID = json::readUUID(in["sessionID"]);
  s.permission = json::readPermissionLevel(in["permission"]);
  s.serverName = in["serverName"].string();
  s.serverFingerprint = in["serverFingerprint"].string();
  s.streamEpoch = json::readUUID(in["streamEpoch"]);
  s.payloadsShared = in["payloadsShared"].boolean();
  return s;
}

// Hashes.

std::size_t hashValue(const Hello& hello) {
  Hasher h;
  h.addSigned(hello.protocolVersion);
  h.add(hello.protocolMinor.has_value());
  h.addSigned(hello.protocolMinor.value_or(0));
  h.addText(hello.appVersion);
  h.addText(hello.name);
  h.addText(hello.platform);
  h.add(hello.capabilities.size());
  for (const auto& c : hello.capabilities) h.addText(c);
  h.add(hello.mode ? static_cast<std::uint64_t>(*hello.mode) + 1 : 0);
  remote_wire::addBytes(h, hello.nonce);
  remote_wire::addBytes(h, hello.publicKey);
  return h.value();
}

std::size_t hashValue(const AuthProof& proof) {
  Hasher h;
  remote_wire::addBytes(h, proof.mac);
  return h.value();
}

std::size_t hashValue(const SessionInfo& info) {
  Hasher h;
  h.add(hashValue(info.sessionID));
  h.addSigned(rawValue(info.permission));
  h.addText(info.serverName);
  h.addText(info.serverFingerprint);
  h.add(hashValue(info.streamEpoch));
  h.add(info.payloadsShared);
  return h.value();
}

}  // namespace pollwick
