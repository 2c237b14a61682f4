#include "pollwick/extensions/extension_manifest.hpp"

#include <utility>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"

namespace pollwick {
namespace extension_manifest_detail {

struct KindRow {
  ExtensionKind value;
  std::string_view raw;
  std::string_view title;
  bool declarative;
};

constexpr auto kinds = enumTable<KindRow>({
    {ExtensionKind::deviceDriverAdapter, "deviceDriverAdapter", "Device Driver Adapter", false},
    {ExtensionKind::deviceProfile, "deviceProfile", "Device Profile", true},
    {ExtensionKind::protocolDecoder, "protocolDecoder", "Protocol Decoder", true},
    {ExtensionKind::captureBackend, "captureBackend", "Capture Backend", false},
    {ExtensionKind::hardwareIntegration, "hardwareIntegration", "Hardware Integration", false},
    {ExtensionKind::deviceControlPanel, "deviceControlPanel", "Device Control Panel", true},
    {ExtensionKind::diagnosticModule, "diagnosticModule", "Diagnostic Module", false},
    {ExtensionKind::dataVisualization, "dataVisualization", "Data Visualization", false},
    {ExtensionKind::automationExtension, "automationExtension", "Automation Extension", false},
    {ExtensionKind::exportProvider, "exportProvider", "Export Provider", true},
});
constexpr auto kindCases = kinds.cases();

struct PermissionRow {
  ExtensionPermission value;
  std::string_view raw;
  std::string_view title;
  bool allowed;
};

constexpr auto permissions = enumTable<PermissionRow>({
    {ExtensionPermission::readDevices, "devices.read", "Read device information", true},
    {ExtensionPermission::readCaptures, "capture.read", "Read capture metadata (timing, lengths)", true},
    {ExtensionPermission::readPayloads, "capture.payload", "Read captured payload bytes", true},
    {ExtensionPermission::sendCommands, "device.control", "Add commands to the library (still gated by verification)",
     true},
    {ExtensionPermission::writeFiles, "files.write", "Write export files you choose", true},
    {ExtensionPermission::network, "network", "Network access", false},
});
constexpr auto permissionCases = permissions.cases();

// The manifest and its signature are written exactly as they are: signing
// checks the bytes, so a text that is not valid UTF-8 fails the write.
constexpr record::Style manifestStyle{.texts = record::TextForm::exact};

using Manifest = ExtensionManifest;

constexpr auto publisherFields = record::fields(record::field("name", &Manifest::Publisher::name),
                                                record::field("url", &Manifest::Publisher::url),
                                                record::field("email", &Manifest::Publisher::email));

constexpr auto apiFields =
    record::fields(record::field("min", &Manifest::APIRange::min), record::field("max", &Manifest::APIRange::max));

constexpr auto contentsFields = record::fields(record::field("profiles", &Manifest::Contents::profiles),
                                               record::field("decoders", &Manifest::Contents::decoders),
                                               record::field("controlPanels", &Manifest::Contents::controlPanels),
                                               record::field("exportTemplates", &Manifest::Contents::exportTemplates));

constexpr auto releaseFields = record::fields(record::field("version", &Manifest::Release::version),
                                              record::field("date", &Manifest::Release::date),
                                              record::field("notes", &Manifest::Release::notes));

constexpr auto manifestFields = record::fields(
    record::field("format", &Manifest::format), record::field("formatVersion", &Manifest::formatVersion),
    record::field("identifier", &Manifest::identifier), record::field("name", &Manifest::name),
    record::field("version", &Manifest::version), record::field("summary", &Manifest::summary),
    record::field("publisher", &Manifest::publisher, record::object(publisherFields)),
    record::field("kinds", &Manifest::kinds, record::list(record::rawText(kinds))),
    record::field("api", &Manifest::api, record::object(apiFields)),
    record::field("permissions", &Manifest::permissions, record::list(record::rawText(permissions))),
    record::field("contents", &Manifest::contents, record::object(contentsFields)),
    record::field("minimumMacOS", &Manifest::minimumMacOS),
    record::field("releases", &Manifest::releases, record::list(record::object(releaseFields))));

constexpr auto signatureFields = record::fields(record::field("algorithm", &ExtensionSignature::algorithm),
                                                record::field("publicKey", &ExtensionSignature::publicKey),
                                                record::field("signature", &ExtensionSignature::signature));

}  // namespace extension_manifest_detail

namespace emd = extension_manifest_detail;

std::span<const ExtensionKind> allExtensionKinds() { return emd::kindCases; }
std::string_view rawValue(ExtensionKind kind) { return emd::kinds.rawValue(kind); }
std::string_view title(ExtensionKind kind) { return emd::kinds.title(kind); }
std::optional<ExtensionKind> extensionKindFromRaw(std::string_view raw) { return emd::kinds.fromRaw(raw); }
bool isDeclarative(ExtensionKind kind) { return emd::kinds.row(kind).declarative; }

std::span<const ExtensionPermission> allExtensionPermissions() { return emd::permissionCases; }
std::string_view rawValue(ExtensionPermission permission) { return emd::permissions.rawValue(permission); }
std::string_view title(ExtensionPermission permission) { return emd::permissions.title(permission); }
std::optional<ExtensionPermission> extensionPermissionFromRaw(std::string_view raw) {
  return emd::permissions.fromRaw(raw);
}
bool allowedForDeclarative(ExtensionPermission permission) { return emd::permissions.row(permission).allowed; }

std::vector<std::string> ExtensionManifest::Contents::all() const {
  std::vector<std::string> out;
  out.reserve(profiles.size() + decoders.size() + controlPanels.size() + exportTemplates.size());
  for (const auto* list : {&profiles, &decoders, &controlPanels, &exportTemplates}) {
    out.insert(out.end(), list->begin(), list->end());
  }
  return out;
}

void ExtensionManifest::write(json::Writer& w) const {
  record::writeObject(w, *this, emd::manifestFields, emd::manifestStyle);
}

std::string ExtensionManifest::encoded(json::WriteOptions options) const {
  std::string out;
  json::TextWriter writer(out, options);
  write(writer);
  writer.finish();
  return out;
}

ExtensionManifest ExtensionManifest::fromJSON(const json::In& in) {
  return record::readObject<ExtensionManifest>(in, emd::manifestFields, emd::manifestStyle);
}

ExtensionManifest ExtensionManifest::decode(std::string_view text) {
  const json::Tree value = json::parseTree(text);
  return fromJSON(json::In(value));
}

void ExtensionSignature::write(json::Writer& w) const {
  record::writeObject(w, *this, emd::signatureFields, emd::manifestStyle);
}

std::string ExtensionSignature::encoded(json::WriteOptions options) const {
  std::string out;
  json::TextWriter writer(out, options);
  write(writer);
  writer.finish();
  return out;
}

ExtensionSignature ExtensionSignature::fromJSON(const json::In& in) {
  return record::readObject<ExtensionSignature>(in, emd::signatureFields, emd::manifestStyle);
}

ExtensionSignature ExtensionSignature::decode(std::string_view text) {
  const json::Tree value = json::parseTree(text);
  return fromJSON(json::In(value));
}

std::size_t hashValue(const ExtensionManifest::Publisher& p) { return record::hash(p, emd::publisherFields); }

std::size_t hashValue(const ExtensionManifest::APIRange& r) { return record::hash(r, emd::apiFields); }

std::size_t hashValue(const ExtensionManifest::Contents& c) { return record::hash(c, emd::contentsFields); }

std::size_t hashValue(const ExtensionManifest::Release& r) { return record::hash(r, emd::releaseFields); }

std::size_t hashValue(const ExtensionManifest& m) { return record::hash(m, emd::manifestFields); }

std::size_t hashValue(const ExtensionSignature& s) { return record::hash(s, emd::signatureFields); }

}  // namespace pollwick
