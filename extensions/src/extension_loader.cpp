#include "pollwick/extensions/extension_loader.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/base64.hpp"
#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/extensions/package_files.hpp"

namespace pollwick {
namespace extension_loader_detail {

using package_files::Descriptor;
using package_files::ReadOutcome;

// The small files of a package: the manifest and the signature.
enum class SmallFile { read, absent, tooLarge };

SmallFile readSmallFile(int folder, std::string_view name, std::string& text) {
  Descriptor fd;
  if (package_files::openBeneath(folder, name, fd) != 0) return SmallFile::absent;
  text.clear();
  const ReadOutcome outcome = package_files::readAll(fd.get(), ExtensionLoader::maxFileSize, [&](ByteSpan piece) {
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  });
  if (outcome == ReadOutcome::tooLarge) return SmallFile::tooLarge;
  return outcome == ReadOutcome::read ? SmallFile::read : SmallFile::absent;
}

// The signed payload, and the bytes of the listed files whose contents the
// loader reads (profiles and decoders), kept from the one read that hashed
// them.
struct Payload {
  Bytes bytes;
  std::map<std::string, Bytes, std::less<>> kept;
};

Payload buildPayload(const ExtensionManifest& manifest, int folder, const std::set<std::string, std::less<>>& keep) {
  Payload payload;
  std::string text = manifest.encoded({.pretty = false, .escapeSlashes = true});
  text.push_back('\n');
  std::vector<std::string> paths = manifest.contents.all();
  std::sort(paths.begin(), paths.end());
  std::map<std::pair<dev_t, ino_t>, std::string> digests;
  for (const std::string& path : paths) {
    const std::string normal = ExtensionLoader::resolvePath(path);
    Descriptor fd;
    const int error = package_files::openBeneath(folder, normal, fd);
    if (error == EXDEV) fail(ExtensionLoadError::unsafePath(path));
    if (error != 0) fail(ExtensionLoadError::missingFile(path));
    const bool keepBytes = keep.count(path) != 0 && payload.kept.count(path) == 0;
    // A file listed again (by the same path, another spelling or a link) is
    // read once: a manifest that lists one large file a million times must
    // not read it a million times.
    struct stat st {};
    const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    const std::pair<dev_t, ino_t> identity{st.st_dev, st.st_ino};
    if (regular && !keepBytes) {
      if (const auto found = digests.find(identity); found != digests.end()) {
        fmt::format_to(std::back_inserter(text), "{} {}\n", path, found->second);
        continue;
      }
    }
    Bytes bytes;
    Integrity::Sha256 hasher;
    const ReadOutcome outcome = package_files::readAll(fd.get(), ExtensionLoader::maxFileSize, [&](ByteSpan piece) {
      hasher.update(piece);
      if (keepBytes) bytes.insert(bytes.end(), piece.begin(), piece.end());
    });
    if (outcome == ReadOutcome::tooLarge) {
      fail(ExtensionLoadError::badContent(path, std::string(ExtensionLoadError::tooLarge)));
    }
    if (outcome != ReadOutcome::read) fail(ExtensionLoadError::missingFile(path));
    const std::string digest = hasher.finalHex();
    if (regular) digests.emplace(identity, digest);
    fmt::format_to(std::back_inserter(text), "{} {}\n", path, digest);
    if (keepBytes) payload.kept.emplace(path, std::move(bytes));
  }
  payload.bytes.assign(text.begin(), text.end());
  return payload;
}

Descriptor openPackage(const std::filesystem::path& folder) {
  Descriptor fd;
  if (package_files::openFolder(folder, fd) != 0) fail(ExtensionLoadError::missingManifest());
  return fd;
}

ExtensionManifest readManifest(int folder) {
  std::string text;
  switch (readSmallFile(folder, ExtensionManifest::fileName, text)) {
    case SmallFile::absent:
      fail(ExtensionLoadError::missingManifest());
    case SmallFile::tooLarge:
      fail(ExtensionLoadError::badManifest(std::string(ExtensionLoadError::tooLarge)));
    case SmallFile::read:
      break;
  }
  try {
    return ExtensionManifest::decode(text);
  } catch (const json::JSONFailure& failure) {
    fail(ExtensionLoadError::badManifest(failure.error.message()));
  }
}

// The package's signature state, checked over `payload`.
std::pair<SignatureState, std::string> checkSignature(int folder, ByteSpan payload,
                                                      const std::set<std::string>& trustedKeys) {
  std::string text;
  const SmallFile found = readSmallFile(folder, ExtensionManifest::signatureFileName, text);
  if (found == SmallFile::absent) return {SignatureState::unsignedPackage(), {}};
  const auto malformed = [] { fail(ExtensionLoadError::invalidSignature(std::string(ExtensionLoadError::malformedSignature))); };
  if (found == SmallFile::tooLarge) malformed();
  ExtensionSignature signature;
  Bytes key;
  Bytes signed_;
  try {
    signature = ExtensionSignature::decode(text);
    if (signature.algorithm != ExtensionSignature::ed25519) malformed();
    key = Base64::decode(signature.publicKey);
    signed_ = Base64::decode(signature.signature);
  } catch (const json::JSONFailure&) {
    malformed();
  } catch (const Base64::Base64Failure&) {
    malformed();
  }
  if (!Ed25519::isValidPublicKey(key)) malformed();
  if (!Ed25519::verify(key, payload, signed_)) {
    fail(ExtensionLoadError::invalidSignature(std::string(ExtensionLoadError::changedAfterSigning)));
  }
  if (trustedKeys.count(signature.publicKey) != 0) return {SignatureState::trusted(signature.publicKey), signature.publicKey};
  return {SignatureState::untrustedKey(ExtensionLoader::fingerprint(signature.publicKey)), signature.publicKey};
}

std::string_view textOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace extension_loader_detail

namespace eld = extension_loader_detail;

std::string_view SignatureState::title() const {
  switch (kind) {
    case Case::trusted:
      return "Signed (trusted)";
    case Case::untrustedKey:
      return "Signed (untrusted key)";
    case Case::invalid:
      return "Invalid signature";
    case Case::unsignedPackage:
      break;
  }
  return "Unsigned";
}

ExtensionLoadError ExtensionLoadError::badManifest(std::string text) {
  ExtensionLoadError e;
  e.kind = Case::badManifest;
  e.text = std::move(text);
  return e;
}
ExtensionLoadError ExtensionLoadError::incompatibleAPI(ExtensionManifest::APIRange range) {
  ExtensionLoadError e;
  e.kind = Case::incompatibleAPI;
  e.api = range;
  return e;
}
ExtensionLoadError ExtensionLoadError::codeNotSupported(std::vector<ExtensionKind> kinds) {
  ExtensionLoadError e;
  e.kind = Case::codeNotSupported;
  e.kinds = std::move(kinds);
  return e;
}
ExtensionLoadError ExtensionLoadError::permissionNotAllowed(ExtensionPermission permission) {
  ExtensionLoadError e;
  e.kind = Case::permissionNotAllowed;
  e.permission = permission;
  return e;
}
ExtensionLoadError ExtensionLoadError::missingFile(std::string path) {
  ExtensionLoadError e;
  e.kind = Case::missingFile;
  e.text = std::move(path);
  return e;
}
ExtensionLoadError ExtensionLoadError::unsafePath(std::string path) {
  ExtensionLoadError e;
  e.kind = Case::unsafePath;
  e.text = std::move(path);
  return e;
}
ExtensionLoadError ExtensionLoadError::badContent(std::string path, std::string detail) {
  ExtensionLoadError e;
  e.kind = Case::badContent;
  e.text = std::move(path);
  e.detail = std::move(detail);
  return e;
}
ExtensionLoadError ExtensionLoadError::invalidSignature(std::string reason) {
  ExtensionLoadError e;
  e.kind = Case::invalidSignature;
  e.text = std::move(reason);
  return e;
}
ExtensionLoadError ExtensionLoadError::missingManifest() { return {}; }

std::string ExtensionLoadError::description() const {
  switch (kind) {
    case Case::badManifest:
      return fmt::format("extension.json can't be read: {}", text);
    case Case::incompatibleAPI:
      return fmt::format("Needs extension API {}\u2026{}; this Pollwick provides {}.", api.min, api.max,
                         pollwickExtensionAPIVersion);
    case Case::codeNotSupported: {
      std::string titles;
      for (std::size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0) titles += ", ";
        titles += title(kinds[i]);
      }
      return titles + " extensions run code and need the extension host, which this version doesn't include.";
    }
    case Case::permissionNotAllowed:
      return fmt::format("Permission \"{}\" isn't available to extensions in this version.", rawValue(permission));
    case Case::missingFile:
      return fmt::format("{} is listed in the manifest but missing.", text);
    case Case::unsafePath:
      return fmt::format("{} points outside the extension.", text);
    case Case::badContent:
      return fmt::format("{}: {}", text, detail);
    case Case::invalidSignature:
      return fmt::format("Signature check failed: {}", text);
    case Case::missingManifest:
      break;
  }
  return "extension.json is missing.";
}

namespace ExtensionLoader {

std::string resolvePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) {
    fail(ExtensionLoadError::unsafePath(std::string(path)));
  }
  std::vector<std::string_view> components;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view component = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (component == "..") {
      if (components.empty()) fail(ExtensionLoadError::unsafePath(std::string(path)));
      components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(component);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The folder itself is not a path inside it.
  if (components.empty()) fail(ExtensionLoadError::unsafePath(std::string(path)));
  std::string out;
  for (const std::string_view component : components) {
    if (!out.empty()) out.push_back('/');
    out += component;
  }
  return out;
}

std::string fingerprint(std::string_view base64PublicKey) {
  Bytes key;
  try {
    key = Base64::decode(base64PublicKey);
  } catch (const Base64::Base64Failure&) {
    return "?";
  }
  const std::string hex = Integrity::sha256Hex(key);
  std::string out;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i > 0) out.push_back(':');
    for (const char c : hex.substr(2 * i, 2)) out.push_back(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

Bytes signedPayload(const ExtensionManifest& manifest, const std::filesystem::path& folder) {
  const eld::Descriptor fd = eld::openPackage(folder);
  return eld::buildPayload(manifest, fd.get(), {}).bytes;
}

LoadedExtension load(const std::filesystem::path& folder, const std::set<std::string>& trustedKeys) {
  const eld::Descriptor fd = eld::openPackage(folder);
  LoadedExtension loaded;
  loaded.manifest = eld::readManifest(fd.get());
  const ExtensionManifest& manifest = loaded.manifest;
  if (manifest.format != ExtensionManifest::formatTag) {
    fail(ExtensionLoadError::badManifest(std::string(ExtensionLoadError::notAnExtension)));
  }
  const std::int64_t host = pollwickExtensionAPIVersion;
  if (!(manifest.api.min <= host && std::max(manifest.api.min, manifest.api.max) >= host)) {
    fail(ExtensionLoadError::incompatibleAPI(manifest.api));
  }
  std::vector<ExtensionKind> needCode;
  for (const ExtensionKind kind : manifest.kinds) {
    if (!isDeclarative(kind)) needCode.push_back(kind);
  }
  if (!needCode.empty()) fail(ExtensionLoadError::codeNotSupported(std::move(needCode)));
  for (const ExtensionPermission permission : manifest.permissions) {
    if (!allowedForDeclarative(permission)) fail(ExtensionLoadError::permissionNotAllowed(permission));
  }

  std::set<std::string, std::less<>> keep(manifest.contents.profiles.begin(), manifest.contents.profiles.end());
  keep.insert(manifest.contents.decoders.begin(), manifest.contents.decoders.end());
  eld::Payload payload = eld::buildPayload(manifest, fd.get(), keep);
  loaded.contentDigest = Integrity::sha256Hex(payload.bytes);
  std::tie(loaded.signature, loaded.signerKey) = eld::checkSignature(fd.get(), payload.bytes, trustedKeys);

  const std::string note = fmt::format("Imported from extension {}", manifest.identifier);
  for (const std::string& path : manifest.contents.profiles) {
    DeviceProfile profile;
    try {
      profile = DeviceProfile::decode(payload.kept.at(path));
    } catch (const json::JSONFailure& failure) {
      fail(ExtensionLoadError::badContent(path, failure.error.message()));
    } catch (const ProfileFailure& failure) {
      fail(ExtensionLoadError::badContent(path, failure.error.message()));
    }
    for (CommandDefinition& command : profile.commands) {
      if (command.verification != VerificationStatus::verified) continue;
      // Documented needs a source reference; the command's own rule decides.
      try {
        command.changeStatus(VerificationStatus::documented, note);
      } catch (const Failure<CommandDefinition::StatusChangeError>&) {
        command.changeStatus(VerificationStatus::candidate, note);
      }
    }
    loaded.profiles.push_back(std::move(profile));
  }
  for (const std::string& path : manifest.contents.decoders) {
    try {
      const json::Tree value = json::parseTree(eld::textOf(payload.kept.at(path)));
      const json::In in(value);
      if (!in.isArray()) in.typeMismatch("an array");
      for (std::size_t i = 0; i < in.size(); ++i) loaded.decoders.push_back(ResponseDecoder::fromJSON(in.at(i)));
    } catch (const json::JSONFailure& failure) {
      fail(ExtensionLoadError::badContent(path, failure.error.message()));
    }
  }
  // Control panels and export templates: the payload has opened each as a
  // regular file beneath the folder, which is all they need.
  loaded.location = folder;
  return loaded;
}

void sign(const std::filesystem::path& folder, const Ed25519::PrivateKey& key) {
  const eld::Descriptor fd = eld::openPackage(folder);
  const ExtensionManifest manifest = eld::readManifest(fd.get());
  const Bytes payload = eld::buildPayload(manifest, fd.get(), {}).bytes;
  ExtensionSignature signature;
  signature.publicKey = Base64::encode(key.publicKey());
  signature.signature = Base64::encode(key.sign(payload));
  writeFileAtomically(folder / ExtensionManifest::signatureFileName, signature.encoded());
}

}  // namespace ExtensionLoader

}  // namespace pollwick
