#pragma once

// The SDK Generator page's rules, Qt-free: the target choices and their
// titles, the platforms each allows, the page's state and how the pickers
// change it, the profile list, and the outcome (generated code, or the
// reasons there is none) with the status notices shown beside it. The
// outcome is computed from the state whenever the page draws; nothing is
// cached, compiled or run.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/codegen/sdk_generator.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::toolkit {

// A target of the generator, or the classic sample of one language.
struct SDKChoice {
  enum class Kind { target, classic };

  Kind kind = Kind::target;
  SDKTarget target = SDKTarget::swiftMacOS;            // target
  CodegenLanguage language = CodegenLanguage::swift;  // classic

  static SDKChoice of(SDKTarget t) { return {Kind::target, t, CodegenLanguage::swift}; }
  static SDKChoice classic(CodegenLanguage l) { return {Kind::classic, SDKTarget::swiftMacOS, l}; }

  // "C — libusb", "Python — classic sample", ...
  std::string title() const;

  friend bool operator==(const SDKChoice& a, const SDKChoice& b) {
    return a.kind == b.kind && (a.kind == Kind::target ? a.target == b.target : a.language == b.language);
  }
};

// Every target in declaration order, and every classic sample likewise.
std::span<const SDKChoice> allTargetChoices();
std::span<const SDKChoice> allClassicChoices();

// The platforms a choice can be generated for; the first is the default
// (Linux wherever the choice allows it).
std::vector<CodegenPlatform> allowedPlatforms(const SDKChoice& choice);

// The page's own state; never saved.
struct SDKPageState {
  std::optional<UUID> profileID;
  SDKChoice choice = SDKChoice::of(SDKTarget::cLibusb);  // a target for Linux, where Pollwick runs
  std::optional<CodegenPlatform> platform;  // none: the choice's first platform
  bool allGeneratable = true;
  std::set<UUID> selected;

  // None for the driver-extension client; else the picked platform, else
  // the first allowed one.
  std::optional<CodegenPlatform> effectivePlatform() const;

  // The pickers: a profile empties `selected`, a target resets the platform.
  void chooseProfile(const std::optional<UUID>& id);
  void chooseTarget(const SDKChoice& value);
  void choosePlatform(CodegenPlatform value) { platform = value; }
  void setCommandChosen(const UUID& id, bool chosen);
};

// The Lab's profiles, then the enabled extensions', then the built-in ones;
// a profile whose id came earlier is dropped.
std::vector<DeviceProfile> sdkProfiles(const Lab& lab);
// The listed profile with the state's id, else the first; null for none.
const DeviceProfile* currentProfile(const std::vector<DeviceProfile>& profiles, const SDKPageState& state);
// "<name> (<VID:PID>)".
std::string profileRowText(const DeviceProfile& profile);

inline constexpr std::string_view chooseAtLeastOne = "Choose at least one command.";
inline constexpr std::string_view commandGone = "A chosen command is no longer in the profile.";

struct SDKOutcome {
  std::optional<GeneratedCode> code;  // success
  std::vector<std::string> reasons;   // failure, in the order shown

  bool success() const { return code.has_value(); }
};

// The outcome for the profile and state; `generator` is "Pollwick <version>".
SDKOutcome generateOutcome(const DeviceProfile& profile, const SDKPageState& state, std::string_view generator,
                           const DateSource& today = Date::now);

// One status notice: its text, symbol and tint.
struct SDKNotice {
  enum class Tint { orange, secondary };

  std::string text;
  std::string symbol;
  Tint tint = Tint::secondary;

  friend bool operator==(const SDKNotice&, const SDKNotice&) = default;
};

// The template notice (template targets), the "Not run on a device" notice,
// then on success the names of the included Documented commands.
std::vector<SDKNotice> statusNotices(const SDKPageState& state, const DeviceProfile* profile,
                                     const SDKOutcome& outcome);

// The settings form's fixed texts.
inline constexpr std::string_view allGeneratableFooter =
    "Documented and Verified commands are included; the others are listed in the file's header with the reason.";
inline constexpr std::string_view chosenFooter =
    "Exactly the chosen commands are generated. If one of them can't be, nothing is generated and the reasons are "
    "shown.";
inline constexpr std::string_view noLibraries = "None beyond the system SDK.";
inline constexpr std::string_view noIncludedCommands = "No sendable commands in this profile yet.";
inline constexpr std::string_view sampleCodeNote =
    "Sample code: Pollwick doesn't compile or run it. Check it on your hardware. It contains only Documented or "
    "Verified commands of safe classes.";
// "Included Commands (<n>)".
std::string includedCommandsTitle(const GeneratedCode& code);

}  // namespace pollwick::toolkit
