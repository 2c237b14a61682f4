// Reads arbitrary bytes as one of an extension package's two documents, the
// first byte choosing which: even, the manifest ("extension.json"); odd, the
// signature ("signature.json"). Whatever reads must write, read back equal
// and write the same bytes again; every listed path either is refused or
// comes back inside the package; a signature's key and signature go through
// the Ed25519 check without a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pollwick/core/base64.hpp"
#include "pollwick/extensions/extension_loader.hpp"

namespace {

using namespace pollwick;

void manifest(std::string_view text) {
  ExtensionManifest m;
  try {
    m = ExtensionManifest::decode(text);
  } catch (const json::JSONFailure&) {
    return;
  }
  const std::string written = m.encoded();
  const ExtensionManifest again = ExtensionManifest::decode(written);
  if (!(again == m) || hashValue(again) != hashValue(m)) std::abort();
  if (again.encoded() != written) std::abort();
  // The form that is hashed and signed always writes.
  (void)m.encoded({.pretty = false, .escapeSlashes = true});
  for (const std::string& path : m.contents.all()) {
    std::string resolved;
    try {
      resolved = ExtensionLoader::resolvePath(path);
    } catch (const ExtensionLoadFailure& failure) {
      if (failure.error != ExtensionLoadError::unsafePath(path)) std::abort();
      continue;
    }
    if (resolved.empty() || resolved.front() == '/' || resolved.find('\0') != std::string::npos) std::abort();
    if (resolved == ".." || resolved.starts_with("../") || resolved.find("/../") != std::string::npos ||
        resolved.ends_with("/..")) {
      std::abort();
    }
  }
}

void signature(std::string_view text) {
  ExtensionSignature s;
  try {
    s = ExtensionSignature::decode(text);
  } catch (const json::JSONFailure&) {
    return;
  }
  const std::string written = s.encoded();
  if (!(ExtensionSignature::decode(written) == s)) std::abort();
  const std::string fingerprint = ExtensionLoader::fingerprint(s.publicKey);
  if (fingerprint != "?" && fingerprint.size() != 23) std::abort();
  try {
    const Bytes key = Base64::decode(s.publicKey);
    const Bytes signed_ = Base64::decode(s.signature);
    const bool valid = Ed25519::isValidPublicKey(key);
    if (valid != (key.size() == Ed25519::publicKeySize)) std::abort();
    const std::uint8_t message[] = {'p', 'a', 'y', 'l', 'o', 'a', 'd', '\n'};
    (void)Ed25519::verify(key, ByteSpan(message, sizeof message), signed_);
  } catch (const Base64::Base64Failure&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    manifest(text);
  } else {
    signature(text);
  }
  return 0;
}
