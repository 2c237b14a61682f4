#include "pollwick/extensions/extension_manifest.hpp"

#include <utility>

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/json_lists.hpp"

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

std::vector<std::string> readTexts(const json::In& in) {
  return json::readList(in, [](const json::In& element) { return element.string(); });
}

void writeTexts(json::Writer& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.beginArray();
  for (const std::string& text : texts) w.string(text);
  w.endArray();
}

void requireObject(const json::In& in) {
  if (!in.isObject()) in.typeMismatch("an object");
}

std::optional<std::string> optionalText(const json::In& in, std::string_view key) {
  if (const auto member = in.optional(key)) return member->string();
  return std::nullopt;
}

void addTexts(Hasher& h, const std::vector<std::string>& texts) {
  h.add(texts.size());
  for (const std::string& t : texts) h.addText(t);
}

void addOptionalText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text.has_value());
  if (text) h.addText(*text);
}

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
  w.beginObject();
  w.key("api");
  w.beginObject();
  w.key("max");
  w.integer(api.max);
  w.key("min");
  w.integer(api.min);
  w.endObject();
  w.key("contents");
  w.beginObject();
  emd::writeTexts(w, "controlPanels", contents.controlPanels);
  emd::writeTexts(w, "decoders", contents.decoders);
  emd::writeTexts(w, "exportTemplates", contents.exportTemplates);
  emd::writeTexts(w, "profiles", contents.profiles);
  w.endObject();
  w.key("format");
  w.string(format);
  w.key("formatVersion");
  w.integer(formatVersion);
  w.key("identifier");
  w.string(identifier);
  w.key("kinds");
  w.beginArray();
  for (const ExtensionKind kind : kinds) w.string(rawValue(kind));
  w.endArray();
  if (minimumMacOS) {
    w.key("minimumMacOS");
    w.string(*minimumMacOS);
  }
  w.key("name");
  w.string(name);
  w.key("permissions");
  w.beginArray();
  for (const ExtensionPermission permission : permissions) w.string(rawValue(permission));
  w.endArray();
  w.key("publisher");
  w.beginObject();
  if (publisher.email) {
    w.key("email");
    w.string(*publisher.email);
  }
  w.key("name");
  w.string(publisher.name);
  if (publisher.url) {
    w.key("url");
    w.string(*publisher.url);
  }
  w.endObject();
  w.key("releases");
  w.beginArray();
  for (const Release& release : releases) {
    w.beginObject();
    w.key("date");
    w.string(release.date);
    w.key("notes");
    w.string(release.notes);
    w.key("version");
    w.string(release.version);
    w.endObject();
  }
  w.endArray();
  w.key("summary");
  w.string(summary);
  w.key("version");
  w.string(version);
  w.endObject();
}

std::string ExtensionManifest::encoded(json::WriteOptions options) const {
  std::string out;
  json::TextWriter writer(out, options);
  write(writer);
  writer.finish();
  return out;
}

ExtensionManifest ExtensionManifest::fromJSON(const json::In& in) {
  emd::requireObject(in);
  ExtensionManifest m;
  m.format = in["format"].string();
  m.formatVersion = in["formatVersion"].int64();
  m.identifier = in["identifier"].string();
  m.name = in["name"].string();
  m.version = in["version"].string();
  m.summary = in["summary"].string();
  const json::In publisher = in["publisher"];
  emd::requireObject(publisher);
  m.publisher.name = publisher["name"].string();
  m.publisher.url = emd::optionalText(publisher, "url");
  m.publisher.email = emd::optionalText(publisher, "email");
  m.kinds = json::readList(in["kinds"], [](const json::In& e) { return emd::kinds.read(e); });
  const json::In api = in["api"];
  emd::requireObject(api);
  m.api.min = api["min"].int64();
  m.api.max = api["max"].int64();
  m.permissions = json::readList(in["permissions"], [](const json::In& e) { return emd::permissions.read(e); });
  const json::In contents = in["contents"];
  emd::requireObject(contents);
  m.contents.profiles = emd::readTexts(contents["profiles"]);
  m.contents.decoders = emd::readTexts(contents["decoders"]);
  m.contents.controlPanels = emd::readTexts(contents["controlPanels"]);
  m.contents.exportTemplates = emd::readTexts(contents["exportTemplates"]);
  m.minimumMacOS = emd::optionalText(in, "minimumMacOS");
  m.releases = json::readList(in["releases"], [](const json::In& e) {
    emd::requireObject(e);
    return Release{e["version"].string(), e["date"].string(), e["notes"].string()};
  });
  return m;
}

ExtensionManifest ExtensionManifest::decode(std::string_view text) {
  const json::Tree value = json::parseTree(text);
  return fromJSON(json::In(value));
}

void ExtensionSignature::write(json::Writer& w) const {
  w.beginObject();
  w.key("algorithm");
  w.string(algorithm);
  w.key("publicKey");
  w.string(publicKey);
  w.key("signature");
  w.string(signature);
  w.endObject();
}

std::string ExtensionSignature::encoded(json::WriteOptions options) const {
  std::string out;
  json::TextWriter writer(out, options);
  write(writer);
  writer.finish();
  return out;
}

ExtensionSignature ExtensionSignature::fromJSON(const json::In& in) {
  emd::requireObject(in);
  return {in["algorithm"].string(), in["publicKey"].string(), in["signature"].string()};
}

ExtensionSignature ExtensionSignature::decode(std::string_view text) {
  const json::Tree value = json::parseTree(text);
  return fromJSON(json::In(value));
}

std::size_t hashValue(const ExtensionManifest::Publisher& p) {
  Hasher h;
  h.addText(p.name);
  emd::addOptionalText(h, p.url);
  emd::addOptionalText(h, p.email);
  return h.value();
}

std::size_t hashValue(const ExtensionManifest::APIRange& r) {
  Hasher h;
  h.addSigned(r.min);
  h.addSigned(r.max);
  return h.value();
}

std::size_t hashValue(const ExtensionManifest::Contents& c) {
  Hasher h;
  emd::addTexts(h, c.profiles);
  emd::addTexts(h, c.decoders);
  emd::addTexts(h, c.controlPanels);
  emd::addTexts(h, c.exportTemplates);
  return h.value();
}

std::size_t hashValue(const ExtensionManifest::Release& r) {
  Hasher h;
  h.addText(r.version);
  h.addText(r.date);
  h.addText(r.notes);
  return h.value();
}

std::size_t hashValue(const ExtensionManifest& m) {
  Hasher h;
  h.addText(m.format);
  h.addSigned(m.formatVersion);
  h.addText(m.identifier);
  h.addText(m.name);
  h.addText(m.version);
  h.addText(m.summary);
  h.add(hashValue(m.publisher));
  h.add(m.kinds.size());
  for (const ExtensionKind k : m.kinds) h.add(static_cast<std::uint64_t>(k));
  h.add(hashValue(m.api));
  h.add(m.permissions.size());
  for (const ExtensionPermission p : m.permissions) h.add(static_cast<std::uint64_t>(p));
  h.add(hashValue(m.contents));
  emd::addOptionalText(h, m.minimumMacOS);
  h.add(m.releases.size());
  for (const auto& r : m.releases) h.add(hashValue(r));
  return h.value();
}

std::size_t hashValue(const ExtensionSignature& s) {
  Hasher h;
  h.addText(s.algorithm);
  h.addText(s.publicKey);
  h.addText(s.signature);
  return h.value();
}

}  // namespace pollwick
