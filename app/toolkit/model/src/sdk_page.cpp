#include "pollwick/app_toolkit/sdk_page.hpp"

#include <array>

#include <fmt/format.h>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick::toolkit {

std::string SDKChoice::title() const {
  if (kind == Kind::target) {
    switch (target) {
      case SDKTarget::swiftMacOS: return "Swift — macOS (IOKit / IOUSBHost)";
      case SDKTarget::swiftIPadOSDriverKit: return "Swift — iPadOS (Pollwick DriverKit user client)";
      case SDKTarget::cLibusb: return "C — libusb";
      case SDKTarget::cppLibusb: return "C++ — libusb";
      case SDKTarget::pythonPyUSB: return "Python — pyusb";
      case SDKTarget::rustRusb: return "Rust — rusb";
      case SDKTarget::csharpWinUSB: return "C# — Windows WinUSB (template)";
    }
    return std::string(pollwick::title(target));
  }
  switch (language) {
    case CodegenLanguage::objectiveC: return "Objective-C — macOS (IOKit / IOUSBHost)";
    case CodegenLanguage::csharp: return "C# — HidSharp / LibUsbDotNet";
    default: return fmt::format("{} — classic sample", pollwick::title(language));
  }
}

std::span<const SDKChoice> allTargetChoices() {
  static const std::vector<SDKChoice> choices = [] {
    std::vector<SDKChoice> out;
    for (SDKTarget t : allSDKTargets()) out.push_back(SDKChoice::of(t));
    return out;
  }();
  return choices;
}

std::span<const SDKChoice> allClassicChoices() {
  static const std::vector<SDKChoice> choices = [] {
    std::vector<SDKChoice> out;
    for (CodegenLanguage l : allCodegenLanguages()) out.push_back(SDKChoice::classic(l));
    return out;
  }();
  return choices;
}

std::vector<CodegenPlatform> allowedPlatforms(const SDKChoice& choice) {
  if (choice.kind == SDKChoice::Kind::target) {
    const auto platforms = pollwick::platforms(choice.target);
    return {platforms.begin(), platforms.end()};
  }
  if (choice.language == CodegenLanguage::swift || choice.language == CodegenLanguage::objectiveC) {
    return {CodegenPlatform::macOS};
  }
  // Linux first: the sample is for the computer Pollwick runs on unless the
  // user picks another.
  std::vector<CodegenPlatform> out{CodegenPlatform::linux};
  for (const CodegenPlatform p : allCodegenPlatforms()) {
    if (p != CodegenPlatform::linux) out.push_back(p);
  }
  return out;
}

std::optional<CodegenPlatform> SDKPageState::effectivePlatform() const {
  if (choice == SDKChoice::of(SDKTarget::swiftIPadOSDriverKit)) return std::nullopt;
  if (platform) return platform;
  const auto allowed = allowedPlatforms(choice);
  if (allowed.empty()) return std::nullopt;
  return allowed.front();
}

void SDKPageState::chooseProfile(const std::optional<UUID>& id) {
  profileID = id;
  selected.clear();
}

void SDKPageState::chooseTarget(const SDKChoice& value) {
  choice = value;
  platform.reset();
}

void SDKPageState::setCommandChosen(const UUID& id, bool chosen) {
  if (chosen) {
    selected.insert(id);
  } else {
    selected.erase(id);
  }
}

std::vector<DeviceProfile> sdkProfiles(const Lab& lab) { return lab.profilesOnOffer(); }

const DeviceProfile* currentProfile(const std::vector<DeviceProfile>& profiles, const SDKPageState& state) {
  if (state.profileID) {
    for (const auto& p : profiles) {
      if (p.id == *state.profileID) return &p;
    }
  }
  return profiles.empty() ? nullptr : &profiles.front();
}

std::string profileRowText(const DeviceProfile& profile) {
  return fmt::format("{} ({})", profile.name, profile.vidPidText());
}

namespace {

// The profile's commands whose ids are chosen, in profile order.
std::vector<const CommandDefinition*> chosenCommands(const DeviceProfile& profile, const std::set<UUID>& selected) {
  std::vector<const CommandDefinition*> out;
  for (const auto& c : profile.commands) {
    if (selected.contains(c.id)) out.push_back(&c);
  }
  return out;
}

SDKOutcome failure(std::vector<std::string> reasons) { return {std::nullopt, std::move(reasons)}; }

SDKOutcome generateTarget(const DeviceProfile& profile, SDKTarget target, const SDKPageState& state,
                          std::string_view generator, const DateSource& today) {
  std::optional<std::vector<UUID>> ids;
  if (!state.allGeneratable) {
    ids.emplace();
    for (const CommandDefinition* c : chosenCommands(profile, state.selected)) ids->push_back(c->id);
    if (ids->empty()) return failure({std::string(chooseAtLeastOne)});
  }
  try {
    return {SDKGenerator::generate(profile, target, state.effectivePlatform(), std::move(ids), generator, today), {}};
  } catch (const CodegenFailure& f) {
    switch (f.error.kind) {
      case CodegenError::Kind::notGeneratable: return failure(f.error.lines);
      case CodegenError::Kind::unknownCommand: return failure({std::string(commandGone)});
      case CodegenError::Kind::platformNotSupported: return failure({f.error.text});
    }
    return failure({f.error.description()});
  } catch (const std::exception& e) {
    return failure({e.what()});
  }
}

SDKOutcome generateClassic(const DeviceProfile& profile, CodegenLanguage language, const SDKPageState& state,
                           std::string_view generator, const DateSource& today) {
  const CodegenPlatform platform = state.effectivePlatform().value_or(CodegenPlatform::macOS);
  if (auto refusal = SDKGenerator::availability(language, platform)) return failure({std::move(*refusal)});
  if (state.allGeneratable) return {SDKGenerator::generate(profile, language, platform, generator, today), {}};
  const auto chosen = chosenCommands(profile, state.selected);
  if (chosen.empty()) return failure({std::string(chooseAtLeastOne)});
  std::vector<std::string> reasons;
  for (const CommandDefinition* c : chosen) {
    if (!allowsSending(c->verification) || !atMostStateChanging(c->safety)) {
      reasons.push_back(fmt::format(
          "{}: only Documented or Verified commands of the classes allowed in operation tests are generated.",
          c->name));
    }
  }
  if (!reasons.empty()) return failure(std::move(reasons));
  DeviceProfile copy = profile;
  copy.commands.clear();
  for (const CommandDefinition* c : chosen) copy.commands.push_back(*c);
  return {SDKGenerator::generate(copy, language, platform, generator, today), {}};
}

}  // namespace

SDKOutcome generateOutcome(const DeviceProfile& profile, const SDKPageState& state, std::string_view generator,
                           const DateSource& today) {
  if (state.choice.kind == SDKChoice::Kind::target) {
    return generateTarget(profile, state.choice.target, state, generator, today);
  }
  return generateClassic(profile, state.choice.language, state, generator, today);
}

std::vector<SDKNotice> statusNotices(const SDKPageState& state, const DeviceProfile* profile,
                                     const SDKOutcome& outcome) {
  std::vector<SDKNotice> out;
  if (state.choice.kind == SDKChoice::Kind::target && isTemplate(state.choice.target)) {
    out.push_back({state.choice.target == SDKTarget::swiftIPadOSDriverKit
                       ? "Template: needs the Pollwick DriverKit extension and Apple's entitlements, which this build "
                         "doesn't have."
                       : "Template: needs the WinUSB driver bound to the device and the device's interface GUID.",
                   "doc.badge.ellipsis", SDKNotice::Tint::orange});
  }
  out.push_back({"Not run on a device: Pollwick doesn't compile or run the generated code. Check it on your hardware "
                 "before use.",
                 "exclamationmark.triangle", SDKNotice::Tint::secondary});
  if (outcome.success() && profile) {
    std::vector<std::string> documented;
    for (const UUID& id : outcome.code->includedCommands) {
      const auto command = profile->command(id);
      if (command && command->verification == VerificationStatus::documented) documented.push_back(command->name);
    }
    if (!documented.empty()) {
      out.push_back({fmt::format("Documented, not verified on hardware: {}. Their effect comes from the cited source.",
                                 fmt::join(documented, ", ")),
                     "exclamationmark.triangle", SDKNotice::Tint::orange});
    }
  }
  return out;
}

std::string includedCommandsTitle(const GeneratedCode& code) {
  return fmt::format("Included Commands ({})", code.includedCommands.size());
}

}  // namespace pollwick::toolkit
