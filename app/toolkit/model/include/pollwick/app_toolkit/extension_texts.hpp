#pragma once

// The extensions manager's rules, Qt-free: the selection keys of the
// built-in modules and installed packages, what the detail pane shows for a
// key, the texts of rows and details, and the actions that change the
// registry (each raises the Lab's extensions revision, on which every view
// of the registry redraws).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/extensions/extension_registry.hpp"
#include "pollwick/extensions/official_module.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::toolkit {

// The segments; any other value shows the "No Update Source" panel.
enum class ExtensionsTab { installed = 0, available = 1, updates = 2 };
ExtensionsTab extensionsTab(int value);

// "builtin:<id>" and "ext:<id>".
std::string moduleKey(const OfficialModule& module);
std::string extensionKey(const ExtensionRegistry::Entry& entry);

// The modules built in, in catalogue order.
std::vector<const OfficialModule*> builtInModules();

// What the detail pane shows for the selection: a module of the whole
// catalogue, an installed entry, or nothing ("Select an Extension").
struct ExtensionSelection {
  const OfficialModule* module = nullptr;
  const ExtensionRegistry::Entry* entry = nullptr;
};
ExtensionSelection resolveSelection(const std::optional<std::string>& selected, const ExtensionRegistry& registry);

// "Built in · Experimental", or the reason of a module not available.
std::string availabilityText(const OfficialModule& module);
// The kind titles joined with ", ".
std::string kindsLine(const std::vector<ExtensionKind>& kinds);

// An installed row: the manifest's name (the id for a package that failed),
// and under it "Failed to load" or "<version> · <signature label>".
struct ExtensionRowTexts {
  std::string title;
  std::string subtitle;
  bool failed = false;
  bool switchEnabled = false;  // only a package that loaded can be switched
};
ExtensionRowTexts rowTexts(const ExtensionRegistry::Entry& entry);
inline constexpr std::string_view failedToLoad = "Failed to load";

// "API 1…3 (this Pollwick: 1)".
std::string compatibilityText(const ExtensionManifest& manifest);
// The first 16 characters of the digest and "…" (a shorter one whole).
std::string digestText(std::string_view digest);
// "Enabled" or "Disabled".
std::string_view stateText(const ExtensionRegistry::Entry& entry);

inline constexpr std::string_view selectExtensionTitle = "Select an Extension";
inline constexpr std::string_view selectExtensionMessage =
    "Extensions add device profiles, protocol decoders, control panel layouts and export templates as data. They "
    "can't run code inside Pollwick.";
inline constexpr std::string_view noUpdateSourceTitle = "No Update Source";
inline constexpr std::string_view noUpdateSourceMessage =
    "This version has no online catalog. Signed updates, third-party and private organization repositories can be "
    "added later through the same manifest and signature format.";
inline constexpr std::string_view contentsNote =
    "Commands an extension marks as Verified are shown as Documented until you check them on your device.";

// ---- Actions ----
// Rescans the installed packages (a normal load) and raises the revision.
void reloadExtensions(Lab& lab);
// Switches the entry on or off and raises the revision.
void setExtensionEnabled(Lab& lab, std::string_view id, bool enabled);
// Trusts the key in the loaded package's "signature.json" only while its
// fingerprint is the one the user was shown; a missing, unreadable or
// changed file does nothing. Gives whether the key was trusted.
bool trustShownKey(Lab& lab, const ExtensionRegistry::Entry& entry, std::string_view shownFingerprint);

}  // namespace pollwick::toolkit
