#pragma once

// Loading an extension package: the manifest read and judged, every listed
// file hashed into the signed payload, the optional Ed25519 signature checked
// against the trusted publisher keys, and the profiles and decoders read.
// The loader keeps no state and changes nothing on disk.
//
// Listed files are opened beneath the package folder (openat2 with
// RESOLVE_BENEATH, or a walk that does the same where the kernel lacks it):
// a symbolic link inside the package that stays inside works, one that
// leads out is refused like "..". Only regular files of at most 16 MiB are
// read, each once: opening never waits (a FIFO is refused, not read), and the
// bytes that are hashed are the bytes that are decoded.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/extensions/ed25519.hpp"
#include "pollwick/extensions/extension_manifest.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/profiles/response_decoder.hpp"

namespace pollwick {

// The outcome of the signature check.
struct SignatureState {
  enum class Case { trusted, untrustedKey, invalid, unsignedPackage };

  Case kind = Case::unsignedPackage;
  // trusted: the Base64 public-key text as written in "signature.json";
  // untrustedKey: that key's fingerprint; invalid: the reason; else empty.
  std::string text;

  static SignatureState trusted(std::string publisherKey) { return {Case::trusted, std::move(publisherKey)}; }
  static SignatureState untrustedKey(std::string fingerprint) { return {Case::untrustedKey, std::move(fingerprint)}; }
  static SignatureState invalid(std::string reason) { return {Case::invalid, std::move(reason)}; }
  static SignatureState unsignedPackage() { return {Case::unsignedPackage, {}}; }

  // "Signed (trusted)", "Signed (untrusted key)", "Invalid signature",
  // "Unsigned".
  std::string_view title() const;
  friend bool operator==(const SignatureState&, const SignatureState&) = default;
};

// Why a package was refused.
struct ExtensionLoadError {
  enum class Case {
    badManifest,
    incompatibleAPI,
    codeNotSupported,
    permissionNotAllowed,
    missingFile,
    unsafePath,
    badContent,
    invalidSignature,
    missingManifest,
  };

  static constexpr std::string_view notAnExtension = "not a Pollwick extension";
  static constexpr std::string_view malformedSignature = "signature.json is malformed";
  static constexpr std::string_view changedAfterSigning = "contents changed after signing";
  static constexpr std::string_view tooLarge = "larger than 16 MiB";

  Case kind = Case::missingManifest;
  // badManifest and invalidSignature: the reason; missingFile, unsafePath
  // and badContent: the path as listed.
  std::string text;
  std::string detail;                        // badContent
  ExtensionManifest::APIRange api;           // incompatibleAPI
  std::vector<ExtensionKind> kinds;          // codeNotSupported
  ExtensionPermission permission = ExtensionPermission::network;  // permissionNotAllowed

  static ExtensionLoadError badManifest(std::string text);
  static ExtensionLoadError incompatibleAPI(ExtensionManifest::APIRange range);
  static ExtensionLoadError codeNotSupported(std::vector<ExtensionKind> kinds);
  static ExtensionLoadError permissionNotAllowed(ExtensionPermission permission);
  static ExtensionLoadError missingFile(std::string path);
  static ExtensionLoadError unsafePath(std::string path);
  static ExtensionLoadError badContent(std::string path, std::string detail);
  static ExtensionLoadError invalidSignature(std::string reason);
  static ExtensionLoadError missingManifest();

  // The text the user sees, e.g. "<path> points outside the extension."
  std::string description() const;
  std::string message() const { return description(); }
  friend bool operator==(const ExtensionLoadError&, const ExtensionLoadError&) = default;
};

using ExtensionLoadFailure = Failure<ExtensionLoadError>;

// A package that loaded.
struct LoadedExtension {
  ExtensionManifest manifest;
  std::filesystem::path location;  // the folder loaded
  SignatureState signature;        // trusted, untrustedKey or unsigned
  // The Base64 public-key text of "signature.json" for a signed package;
  // empty for an unsigned one. The registry ties enabling to it.
  std::string signerKey;
  std::vector<DeviceProfile> profiles;   // one per listed profile, Verified commands lowered
  std::vector<ResponseDecoder> decoders;  // every listed decoder file's records, in order
  std::string contentDigest;              // lower-case hex SHA-256 of the signed payload

  const std::string& id() const { return manifest.identifier; }
  friend bool operator==(const LoadedExtension&, const LoadedExtension&) = default;
};

namespace ExtensionLoader {

// The largest listed file, manifest or signature file read.
inline constexpr std::uint64_t maxFileSize = 16u << 20;

// Loads the package in `folder`. The checks run in this order, the first
// failure refusing the package: the manifest is read (missingManifest) and
// decoded (badManifest with the decoder's text), its format tag checked
// (badManifest "not a Pollwick extension"), the API range (incompatibleAPI),
// the kinds (codeNotSupported), the permissions (permissionNotAllowed), the
// signed payload built (unsafePath, missingFile, badContent), the signature
// (invalidSignature), then the profiles and decoders read (badContent).
// Throws ExtensionLoadFailure, or json::JSONFailure if the manifest cannot be
// written again.
LoadedExtension load(const std::filesystem::path& folder, const std::set<std::string>& trustedKeys);

// The bytes that are hashed and signed: the manifest as compact JSON with
// sorted keys and "/" written as "\/", a line feed, then for every listed
// path in byte order (repeats kept) "<path> <sha256 hex>\n". Throws
// ExtensionLoadFailure (unsafePath, missingFile, badContent).
Bytes signedPayload(const ExtensionManifest& manifest, const std::filesystem::path& folder);

// `path` checked as a listed path and made lexically normal: "." and ".."
// components resolved, repeated "/" collapsed. Refused with unsafePath (naming
// `path`) when it is absolute, climbs above the folder, names the folder
// itself, or holds a NUL. Symbolic links are judged when the file is opened.
std::string resolvePath(std::string_view path);

// "AB:CD:…": the first 8 bytes of the SHA-256 of the decoded key as upper-case
// hex pairs joined by ":"; "?" for text that is not valid Base64.
std::string fingerprint(std::string_view base64PublicKey);

// Writes "signature.json" into `folder` (replacing one that is there,
// atomically): the payload of the package's manifest signed with `key`.
// Throws ExtensionLoadFailure (missingManifest, badManifest and the payload's
// refusals), json::JSONFailure or FileSystemFailure.
void sign(const std::filesystem::path& folder, const Ed25519::PrivateKey& key);

}  // namespace ExtensionLoader

}  // namespace pollwick
