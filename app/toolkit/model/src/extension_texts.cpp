#include "pollwick/app_toolkit/extension_texts.hpp"

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/extensions/extension_loader.hpp"

namespace pollwick::toolkit {

namespace {
constexpr std::string_view builtinPrefix = "builtin:";
constexpr std::string_view extPrefix = "ext:";
// "signature.json" is a few hundred bytes; anything near this is not one.
constexpr std::uint64_t maxSignatureBytes = 64u << 10;
}  // namespace

ExtensionsTab extensionsTab(int value) {
  if (value == 0) return ExtensionsTab::installed;
  if (value == 1) return ExtensionsTab::available;
  return ExtensionsTab::updates;
}

std::string moduleKey(const OfficialModule& module) { return std::string(builtinPrefix) + module.id; }
std::string extensionKey(const ExtensionRegistry::Entry& entry) { return std::string(extPrefix) + entry.id; }

std::vector<const OfficialModule*> builtInModules() {
  std::vector<const OfficialModule*> out;
  for (const OfficialModule& m : OfficialModule::catalog()) {
    if (m.availability.kind == OfficialModule::Availability::Case::builtIn) out.push_back(&m);
  }
  return out;
}

ExtensionSelection resolveSelection(const std::optional<std::string>& selected, const ExtensionRegistry& registry) {
  if (!selected) return {};
  if (selected->starts_with(builtinPrefix)) {
    for (const OfficialModule& m : OfficialModule::catalog()) {
      if (moduleKey(m) == *selected) return {&m, nullptr};
    }
  } else if (selected->starts_with(extPrefix)) {
    for (const auto& entry : registry.entries()) {
      if (extensionKey(entry) == *selected) return {nullptr, &entry};
    }
  }
  return {};
}

std::string availabilityText(const OfficialModule& module) {
  if (module.availability.kind == OfficialModule::Availability::Case::builtIn) {
    return fmt::format("Built in · {}", title(module.availability.status));
  }
  return module.availability.reason;
}

std::string kindsLine(const std::vector<ExtensionKind>& kinds) {
  std::string out;
  for (ExtensionKind k : kinds) {
    if (!out.empty()) out += ", ";
    out += title(k);
  }
  return out;
}

ExtensionRowTexts rowTexts(const ExtensionRegistry::Entry& entry) {
  ExtensionRowTexts out;
  out.title = entry.loaded ? entry.loaded->manifest.name : entry.id;
  out.failed = entry.error.has_value();
  if (out.failed) {
    out.subtitle = std::string(failedToLoad);
  } else if (entry.loaded) {
    out.subtitle = fmt::format("{} · {}", entry.loaded->manifest.version, entry.loaded->signature.title());
  }
  out.switchEnabled = entry.loaded.has_value();
  return out;
}

std::string compatibilityText(const ExtensionManifest& manifest) {
  return fmt::format("API {}…{} (this Pollwick: {})", manifest.api.min, manifest.api.max, pollwickExtensionAPIVersion);
}

std::string digestText(std::string_view digest) {
  return std::string(digest.substr(0, 16)) + "…";
}

std::string_view stateText(const ExtensionRegistry::Entry& entry) { return entry.enabled ? "Enabled" : "Disabled"; }

void reloadExtensions(Lab& lab) {
  lab.extensions().reload(false);
  lab.extensionsRevision.set(lab.extensionsRevision() + 1);
}

void setExtensionEnabled(Lab& lab, std::string_view id, bool enabled) {
  const auto refusal = lab.extensions().setEnabled(id, enabled);
  if (refusal) {
    if (auto app = lab.app()) app->appendConsole(ConsoleEntry::Level::warning, refusal->message());
  }
  lab.extensionsRevision.set(lab.extensionsRevision() + 1);
}

bool trustShownKey(Lab& lab, const ExtensionRegistry::Entry& entry, std::string_view shownFingerprint) {
  if (!entry.loaded || entry.loaded->signature.kind != SignatureState::Case::untrustedKey) return false;
  ExtensionSignature signature;
  try {
    const Bytes bytes =
        readFileLimited(entry.loaded->location / ExtensionManifest::signatureFileName, maxSignatureBytes);
    signature = ExtensionSignature::decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const std::exception&) {
    return false;
  }
  // The key on disk must be the one the user saw: a package changed since
  // the page drew is not trusted unseen.
  if (ExtensionLoader::fingerprint(signature.publicKey) != shownFingerprint) return false;
  lab.extensions().trust(signature.publicKey);
  lab.extensionsRevision.set(lab.extensionsRevision() + 1);
  return true;
}

}  // namespace pollwick::toolkit
