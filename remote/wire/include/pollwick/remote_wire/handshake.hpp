#pragma once

// The names of the Remote Lab protocol on the network, the permission levels
// a client is granted, the optional server features, and the three records
// of the handshake: each side's `Hello`, each side's `AuthProof`, and the
// server's closing `SessionInfo`.
//
// The records read what is there and check no ranges of their own: a
// protocol version of 7 or a 3-byte nonce reads, and the handshake refuses
// it afterwards. Only a permission outside 0 to 4 and a mode other than
// "pair" and "session" fail to read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/uuid.hpp"

namespace pollwick {

namespace RemoteLab {
inline constexpr std::int64_t protocolVersion = 1;
inline constexpr std::int64_t protocolMinorVersion = 1;
// The DNS-SD service type a server advertises and a client browses for, and
// its domain.
inline constexpr std::string_view bonjourType = "_pollwick-lab._tcp";
inline constexpr std::string_view bonjourDomain = "local.";

// The capability tokens both sides send, in this order: "events-v1",
// "lzfse", then "<feature>-v1" for each RemoteFeature in its order.
const std::vector<std::string>& capabilities();
}  // namespace RemoteLab

// The optional server features, in declaration order.
enum class RemoteFeature { directAnalysis, interfaceReader, fileExchange, remoteTests };

const std::array<RemoteFeature, 4>& allRemoteFeatures();
// The case name: "directAnalysis", ...
std::string_view rawValue(RemoteFeature feature);
// Exactly a case name; nothing otherwise.
std::optional<RemoteFeature> remoteFeatureFromRaw(std::string_view raw);
// "Direct Analysis through the Mac", "Interface reader control", "File
// exchange", "Remote test runs".
std::string_view title(RemoteFeature feature);
// The lowest protocol minor version that offers the feature (1 for all).
std::int64_t minimumMinor(RemoteFeature feature);
// Why a request that needs the feature is not sent: "<title> needs a newer
// Pollwick on the Mac (Remote Lab 1.<minimumMinor>). Update Pollwick on the
// Mac."
std::string updateMacMessage(RemoteFeature feature);

// What a remote client may do; each level includes the ones below it.
// Ordered by raw value.
enum class PermissionLevel : std::uint8_t {
  viewOnly = 0,
  captureControl = 1,
  deviceDiagnostics = 2,
  verifiedCommandExecution = 3,
  testAutomation = 4,
};

// The five levels from viewOnly to testAutomation.
const std::array<PermissionLevel, 5>& allPermissionLevels();
// 0 to 4, the JSON form.
std::int64_t rawValue(PermissionLevel level);
// 0 to 4; nothing otherwise.
std::optional<PermissionLevel> permissionLevelFromRaw(std::int64_t raw);
// "View Only", "Capture Control", ...
std::string_view title(PermissionLevel level);
// What the level allows, or adds to the level below it.
std::string_view summary(PermissionLevel level);

namespace json {
// The JSON form, the raw value 0 to 4; any other number fails
// (dataCorrupted).
PermissionLevel readPermissionLevel(const In& in);
}  // namespace json

// How a client's Hello opens a connection.
enum class HelloMode {
  pair,     // first contact, proved with the six-digit pairing code
  session,  // a later connection between peers that pinned each other's keys
};

std::string_view rawValue(HelloMode mode);
// Exactly "pair" or "session"; nothing otherwise.
std::optional<HelloMode> helloModeFromRaw(std::string_view raw);

// The first message of each side.
struct Hello {
  std::int64_t protocolVersion = RemoteLab::protocolVersion;
  std::optional<std::int64_t> protocolMinor;
  std::string appVersion;
  std::string name;      // shown to the other side's user
  std::string platform;  // "macOS" from the host
  std::vector<std::string> capabilities;
  std::optional<HelloMode> mode;  // the client's alone
  Bytes nonce;      // 32 fresh random bytes
  Bytes publicKey;  // the long-term P-256 key, uncompressed X9.63 (65 bytes)

  // Whether `capabilities` holds `token` (the list is a set: order and
  // repeats mean nothing, unknown tokens are ignored).
  bool hasCapability(std::string_view token) const;
  // `protocolMinor`, or 0 without one.
  std::int64_t minor() const { return protocolMinor.value_or(0); }
  // Whether the peer offers `feature`: its protocol version is this build's
  // and its minor version at least the feature's. The capability tokens are
  // not consulted.
  bool supports(RemoteFeature feature) const;

  void writeJSON(json::Writer& writer) const;
  static Hello readJSON(const json::In& in);
  friend bool operator==(const Hello&, const Hello&) = default;
};

// Proof of the shared key: the 32-byte HMAC-SHA256 value.
struct AuthProof {
  Bytes mac;

  void writeJSON(json::Writer& writer) const;
  static AuthProof readJSON(const json::In& in);
  friend bool operator==(const AuthProof&, const AuthProof&) = default;
};

// The server's last handshake message, sent again whenever the client's
// permission or the sharing of payloads changes.
struct SessionInfo {
  UUID sessionID;
  PermissionLevel permission = PermissionLevel::viewOnly;
  std::string serverName;
  std::string serverFingerprint;
  UUID streamEpoch;  // the server's event-ID space
  bool payloadsShared = false;

  void writeJSON(json::Writer& writer) const;
  static SessionInfo readJSON(const json::In& in);
  friend bool operator==(const SessionInfo&, const SessionInfo&) = default;
};

std::size_t hashValue(const Hello& hello);
std::size_t hashValue(const AuthProof& proof);
std::size_t hashValue(const SessionInfo& info);

}  // namespace pollwick

template <>
struct std::hash<pollwick::Hello> {
  std::size_t operator()(const pollwick::Hello& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::AuthProof> {
  std::size_t operator()(const pollwick::AuthProof& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::SessionInfo> {
  std::size_t operator()(const pollwick::SessionInfo& v) const { return pollwick::hashValue(v); }
};
