#pragma once

// An extension package: a folder that brings device profiles, response
// decoders, control panels and export templates, without code of its own.
// It holds "extension.json" (the manifest), optionally "signature.json", and
// every file the manifest lists. This header has the two documents' records,
// the vocabularies of kinds and permissions, and their JSON forms.
//
// Reading is strict (json::In): every key below is required unless marked
// optional, unknown keys are ignored, a kind or permission that is not in
// the tables makes the document unreadable, and `formatVersion` must be an
// integer whose value nobody compares. Writing leaves absent optional keys
// out and always writes the lists, empty or not, with keys in byte order.

#include <cstdint>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"

namespace pollwick {

// What a package claims to provide. Only the declarative kinds can be loaded:
// the others would run code, and there is no extension host.
enum class ExtensionKind {
  deviceDriverAdapter,
  deviceProfile,
  protocolDecoder,
  captureBackend,
  hardwareIntegration,
  deviceControlPanel,
  diagnosticModule,
  dataVisualization,
  automationExtension,
  exportProvider,
};

// Every kind in declaration order.
std::span<const ExtensionKind> allExtensionKinds();
std::string_view rawValue(ExtensionKind kind);
// "Device Profile"
std::string_view title(ExtensionKind kind);
std::optional<ExtensionKind> extensionKindFromRaw(std::string_view raw);
bool isDeclarative(ExtensionKind kind);

// What a package asks to be allowed. Declarations shown to the user; only
// `network` is refused (by the loader).
enum class ExtensionPermission {
  readDevices,
  readCaptures,
  readPayloads,
  sendCommands,
  writeFiles,
  network,
};

std::span<const ExtensionPermission> allExtensionPermissions();
// "devices.read"
std::string_view rawValue(ExtensionPermission permission);
// "Read device information"
std::string_view title(ExtensionPermission permission);
std::optional<ExtensionPermission> extensionPermissionFromRaw(std::string_view raw);
bool allowedForDeclarative(ExtensionPermission permission);

// The current extension-interface version the host offers.
inline constexpr std::int64_t pollwickExtensionAPIVersion = 1;

struct ExtensionManifest {
  static constexpr std::string_view formatTag = "pollwick.extension";
  static constexpr std::string_view fileName = "extension.json";
  static constexpr std::string_view signatureFileName = "signature.json";
  // The path extension of installed copies, "<identifier>.pollwickext".
  static constexpr std::string_view bundleExtension = "pollwickext";

  struct Publisher {
    std::string name;
    std::optional<std::string> url;
    std::optional<std::string> email;
    friend bool operator==(const Publisher&, const Publisher&) = default;
  };

  struct APIRange {
    std::int64_t min = 0;
    std::int64_t max = 0;
    friend bool operator==(const APIRange&, const APIRange&) = default;
  };

  // Paths relative to the package folder.
  struct Contents {
    std::vector<std::string> profiles;
    std::vector<std::string> decoders;
    std::vector<std::string> controlPanels;
    std::vector<std::string> exportTemplates;

    // profiles, decoders, controlPanels, exportTemplates concatenated,
    // repeats kept.
    std::vector<std::string> all() const;
    friend bool operator==(const Contents&, const Contents&) = default;
  };

  struct Release {
    std::string version;
    std::string date;  // free text, never parsed
    std::string notes;
    friend bool operator==(const Release&, const Release&) = default;
  };

  std::string format{formatTag};
  std::int64_t formatVersion = 1;
  std::string identifier;
  std::string name;
  std::string version;
  std::string summary;
  Publisher publisher;
  std::vector<ExtensionKind> kinds;
  APIRange api;
  std::vector<ExtensionPermission> permissions;
  Contents contents;
  std::optional<std::string> minimumMacOS;  // free text, never compared
  std::vector<Release> releases;

  // Writes the manifest as one object, keys in byte order.
  void write(json::Writer& writer) const;
  // The manifest as JSON text.
  std::string encoded(json::WriteOptions options = {}) const;
  // Throws json::JSONFailure naming the key path.
  static ExtensionManifest fromJSON(const json::In& in);
  // Parses and reads a whole "extension.json". Throws json::JSONFailure.
  static ExtensionManifest decode(std::string_view text);

  friend bool operator==(const ExtensionManifest&, const ExtensionManifest&) = default;
};

// "signature.json": an Ed25519 signature over the package's signed payload.
struct ExtensionSignature {
  static constexpr std::string_view ed25519 = "ed25519";

  std::string algorithm{ed25519};
  std::string publicKey;  // Base64 of the 32-byte raw public key
  std::string signature;  // Base64 of the 64-byte signature

  void write(json::Writer& writer) const;
  // Compact JSON, as signing writes it.
  std::string encoded(json::WriteOptions options = {.pretty = false}) const;
  static ExtensionSignature fromJSON(const json::In& in);
  // Throws json::JSONFailure.
  static ExtensionSignature decode(std::string_view text);

  friend bool operator==(const ExtensionSignature&, const ExtensionSignature&) = default;
};

std::size_t hashValue(const ExtensionManifest::Publisher& p);
std::size_t hashValue(const ExtensionManifest::APIRange& r);
std::size_t hashValue(const ExtensionManifest::Contents& c);
std::size_t hashValue(const ExtensionManifest::Release& r);
std::size_t hashValue(const ExtensionManifest& m);
std::size_t hashValue(const ExtensionSignature& s);

}  // namespace pollwick

template <>
struct std::hash<pollwick::ExtensionManifest> {
  std::size_t operator()(const pollwick::ExtensionManifest& m) const { return pollwick::hashValue(m); }
};
template <>
struct std::hash<pollwick::ExtensionSignature> {
  std::size_t operator()(const pollwick::ExtensionSignature& s) const { return pollwick::hashValue(s); }
};
