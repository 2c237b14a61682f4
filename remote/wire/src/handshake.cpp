#include "pollwick/core/platform_texts.hpp"
#include "pollwick/remote_wire/handshake.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "payload_json.hpp"
#include "pollwick/core/enum_table.hpp"

namespace pollwick {

namespace {

struct FeatureRow {
  RemoteFeature value;
  std::string_view raw;
  std::string_view title;  // empty for the one that names the host: the platform's text
  std::int64_t minimumMinor;
};

constexpr auto remoteFeatures = enumTable<FeatureRow>({
    {RemoteFeature::directAnalysis, "directAnalysis", "", 1},
    {RemoteFeature::interfaceReader, "interfaceReader", "Interface reader control", 1},
    {RemoteFeature::fileExchange, "fileExchange", "File exchange", 1},
    {RemoteFeature::remoteTests, "remoteTests", "Remote test runs", 1},
});
constexpr auto remoteFeatureCases = remoteFeatures.cases();

struct PermissionRow {
  PermissionLevel value;
  std::string_view raw;  // the case name
  std::string_view title;
  PlatformTexts::Key summary;
  std::int64_t number;  // the JSON form
};

constexpr auto permissionLevels = enumTable<PermissionRow>({
    {PermissionLevel::viewOnly, "viewOnly", "View Only", PlatformTexts::Key::remoteViewOnlySummary, 0},
    {PermissionLevel::captureControl, "captureControl", "Capture Control",
     PlatformTexts::Key::remoteCaptureControlSummary, 1},
    {PermissionLevel::deviceDiagnostics, "deviceDiagnostics", "Device Diagnostics",
     PlatformTexts::Key::remoteDeviceDiagnosticsSummary, 2},
    {PermissionLevel::verifiedCommandExecution, "verifiedCommandExecution", "Verified Command Execution",
     PlatformTexts::Key::remoteVerifiedCommandSummary, 3},
    {PermissionLevel::testAutomation, "testAutomation", "Test Automation",
     PlatformTexts::Key::remoteTestAutomationSummary, 4},
});
constexpr auto permissionLevelCases = permissionLevels.cases();

constexpr auto helloModes = enumTable<HelloMode>({
    {HelloMode::pair, "pair", "Pair"},
    {HelloMode::session, "session", "Session"},
});

// The records read what is there: ranges are the handshake's to check.
constexpr auto helloFields = record::fields(
    record::field("protocolVersion", &Hello::protocolVersion), record::field("protocolMinor", &Hello::protocolMinor),
    record::field("appVersion", &Hello::appVersion), record::field("name", &Hello::name),
    record::field("platform", &Hello::platform), record::field("capabilities", &Hello::capabilities),
    record::field("mode", &Hello::mode, record::rawText(helloModes)),
    record::field("nonce", &Hello::nonce, remote_json::base64),
    record::field("publicKey", &Hello::publicKey, remote_json::base64));

constexpr auto authProofFields = record::fields(record::field("mac", &AuthProof::mac, remote_json::base64));

constexpr auto sessionInfoFields = record::fields(
    record::field("sessionID", &SessionInfo::sessionID),
    record::field("permission", &SessionInfo::permission, remote_json::permissionNumber),
    record::field("serverName", &SessionInfo::serverName),
    record::field("serverFingerprint", &SessionInfo::serverFingerprint),
    record::field("streamEpoch", &SessionInfo::streamEpoch),
    record::field("payloadsShared", &SessionInfo::payloadsShared));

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
std::string_view title(RemoteFeature feature) {
  if (feature == RemoteFeature::directAnalysis) return PlatformTexts::text(PlatformTexts::Key::remoteFeatureDirectAnalysis);
  return remoteFeatures.title(feature);
}
std::int64_t minimumMinor(RemoteFeature feature) { return remoteFeatures.row(feature).minimumMinor; }

std::string updateMacMessage(RemoteFeature feature) {
  return PlatformTexts::fill(PlatformTexts::Key::remoteUpdateNeeded,
                             {{"feature", title(feature)}, {"minor", std::to_string(minimumMinor(feature))}});
}

const std::array<PermissionLevel, 5>& allPermissionLevels() { return permissionLevelCases; }
std::int64_t rawValue(PermissionLevel level) { return permissionLevels.row(level).number; }
std::string_view title(PermissionLevel level) { return permissionLevels.title(level); }
std::string_view summary(PermissionLevel level) {
  return PlatformTexts::text(permissionLevels.row(level).summary);
}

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

void Hello::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, helloFields); }
Hello Hello::readJSON(const json::In& in) { return remote_json::readRecord<Hello>(in, helloFields); }
std::size_t hashValue(const Hello& hello) { return record::hash(hello, helloFields); }

// AuthProof.

void AuthProof::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, authProofFields); }
AuthProof AuthProof::readJSON(const json::In& in) { return remote_json::readRecord<AuthProof>(in, authProofFields); }
std::size_t hashValue(const AuthProof& proof) { return record::hash(proof, authProofFields); }

// SessionInfo.

void SessionInfo::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, sessionInfoFields); }
SessionInfo SessionInfo::readJSON(const json::In& in) {
  return remote_json::readRecord<SessionInfo>(in, sessionInfoFields);
}
std::size_t hashValue(const SessionInfo& info) { return record::hash(info, sessionInfoFields); }

}  // namespace pollwick
