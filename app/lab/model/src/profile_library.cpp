// The profile library: look-ups across the library and the built-in
// profiles, new profiles made for a device, saving, deleting and importing,
// and the indicator commands a device's profiles offer.

#include <fmt/format.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>
#include <utility>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/core/visible_text.hpp"

namespace pollwick {
namespace {

std::string profileFileName(const UUID& id) { return id.text() + "." + std::string(DeviceProfile::fileExtension); }

// Lowers a verified command that arrives from outside: documented when it
// names a source, else candidate.
void lowerImported(CommandDefinition& command, Date now) {
  if (command.verification != VerificationStatus::verified) return;
  constexpr std::string_view note = "Imported; check on your device";
  if (!isBlankText(command.sourceReference)) {
    try {
      command.changeStatus(VerificationStatus::documented, note, now);
      return;
    } catch (const Failure<CommandDefinition::StatusChangeError>&) {
      // Not for a reference that names something; candidate below.
    }
  }
  command.changeStatus(VerificationStatus::candidate, note, now);
}

}  // namespace

const DeviceProfile* Lab::profile(const std::optional<UUID>& id) const {
  if (!id) return nullptr;
  const auto withID = [&](const DeviceProfile& p) { return p.id == *id; };
  if (const auto found = std::find_if(profiles().begin(), profiles().end(), withID); found != profiles().end()) {
    return &*found;
  }
  for (const DeviceProfile* p : extensionProfiles()) {
    if (withID(*p)) return p;
  }
  const auto builtIn = std::find_if(builtInProfiles_.begin(), builtInProfiles_.end(), withID);
  return builtIn == builtInProfiles_.end() ? nullptr : &*builtIn;
}

bool Lab::isUserProfile(const DeviceProfile& profile) const {
  return std::any_of(profiles().begin(), profiles().end(), [&](const DeviceProfile& p) { return p.id == profile.id; });
}

// ---- New profiles ----

SafetyPolicy Lab::ordinaryDevicePolicy() {
  return SafetyPolicy{.isBiometricDevice = false,
                      .allowPayloadCapture = true,
                      .allowCommands = false,
                      .minimumCommandIntervalMs = 100,
                      .maximumSafetyClass = SafetyClass::indicator};
}

InterfaceDefinition Lab::interfaceDefinition(const USBInterfaceInfo& interface, const TargetDeviceFacts& facts) {
  InterfaceDefinition d;
  d.number = interface.number.optionalValue().value_or(0);
  d.alternateSetting = interface.alternateSetting.optionalValue().value_or(0);
  d.interfaceClass = interface.interfaceClass.optionalValue().value_or(0);
  d.interfaceSubClass = interface.interfaceSubClass.optionalValue().value_or(0);
  d.interfaceProtocol = interface.interfaceProtocol.optionalValue().value_or(0);
  d.purpose = interface.name.optionalValue().value_or("");
  for (const TargetDeviceFacts::Endpoint& e : facts.endpoints) {
    if (e.interfaceNumber == d.number) d.endpoints.push_back(EndpointDefinition{e.address, e.type, e.maxPacketSize, 0, ""});
  }
  return d;
}

std::vector<InterfaceDefinition> Lab::interfaceDefinitionsNow(const USBDevice& device) const {
  const TargetDeviceFacts facts = targetFacts(device);
  std::vector<InterfaceDefinition> out;
  for (const USBInterfaceInfo& interface : device.interfaces) out.push_back(interfaceDefinition(interface, facts));
  return out;
}

void Lab::interfaceDefinitions(const USBDevice& device,
                               std::function<void(std::vector<InterfaceDefinition>)> done) {
  const auto owner = app();
  if (!owner) {
    done(interfaceDefinitionsNow(device));
    return;
  }
  owner->loadCachedDescriptors(device, [weak = weak_from_this(), device, done = std::move(done)] {
    // Read after the wait: the library and the descriptors as they are now.
    if (const auto lab = weak.lock()) {
      done(lab->interfaceDefinitionsNow(device));
    } else {
      std::vector<InterfaceDefinition> bare;
      for (const USBInterfaceInfo& interface : device.interfaces) bare.push_back(interfaceDefinition(interface, {}));
      done(std::move(bare));
    }
  });
}

void Lab::makeProfile(const USBDevice& device, std::function<void(DeviceProfile)> done) {
  interfaceDefinitions(device, [weak = weak_from_this(), device, done = std::move(done)](
                                   std::vector<InterfaceDefinition> interfaces) {
    const auto lab = weak.lock();
    // SafetyPolicy{} is the biometric default.
    const SafetyPolicy safety = lab && lab->isBiometric(device) ? SafetyPolicy{} : ordinaryDevicePolicy();
    std::vector<std::uint16_t> revisions;
    if (const auto release = device.releaseNumber.optionalValue()) revisions.push_back(*release);
    done(DeviceProfile::make(UUID::random(), device.displayName(), device.manufacturer.optionalValue().value_or(""),
                             device.vendorID.optionalValue().value_or(0), device.productID.optionalValue().value_or(0),
                             std::move(revisions), std::move(interfaces), "", {}, {}, {}, safety, {}, SDKResearch{}, "",
                             lab ? lab->environment_.now() : Date::now()));
  });
}

// ---- Saving, deleting, importing ----

void Lab::sortProfiles() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getDefault(), status));
  profiles.update([&](std::vector<DeviceProfile>& list) {
    if (U_FAILURE(status) || !collator) {
      std::stable_sort(list.begin(), list.end(),
                       [](const DeviceProfile& a, const DeviceProfile& b) { return a.name < b.name; });
      return;
    }
    std::stable_sort(list.begin(), list.end(), [&](const DeviceProfile& a, const DeviceProfile& b) {
      UErrorCode compared = U_ZERO_ERROR;
      return collator->compareUTF8(icu::StringPiece(a.name.data(), static_cast<std::int32_t>(a.name.size())),
                                   icu::StringPiece(b.name.data(), static_cast<std::int32_t>(b.name.size())),
                                   compared) == UCOL_LESS;
    });
  });
}

DeviceProfile Lab::recordedSave(DeviceProfile profile, std::string_view note) const {
  if (isUserProfile(profile)) profile.recordChange(note, environment_.now());
  return profile;
}

void Lab::putSavedProfile(const DeviceProfile& profile) {
  // The stored revision rises: a draft made from the one before is stale.
  if (profileDraft_ && profileDraft_->original().id == profile.id) profileDraft_.reset();
  profiles.update([&](std::vector<DeviceProfile>& list) {
    const auto found = std::find_if(list.begin(), list.end(), [&](const DeviceProfile& p) { return p.id == profile.id; });
    if (found != list.end()) {
      *found = profile;
    } else {
      list.push_back(profile);
    }
  });
  sortProfiles();
}

bool Lab::saveProfile(DeviceProfile profile, std::string_view note) {
  profile = recordedSave(std::move(profile), note);
  const std::filesystem::path file = storageFolder("Profiles") / profileFileName(profile.id);
  const std::string what = "profile " + visibleText(profile.name);
  if (hasUnsavedProfileDraft() && profileDraft_->original().id == profile.id) {
    // Its editor's Save: as the quit's, the file first, and a failure leaves
    // the library and the draft as they were (the draft is what is unsaved).
    const std::optional<std::string> failure = runUserWrite(environment_.fileFault, file, [&] {
      writeFileAtomically(file, profile.encoded());
    });
    if (failure) {
      profileDraftSaveFailure_ = fmt::format("Couldn't save {}: {}", what, *failure);
      console(ConsoleEntry::Level::error, *profileDraftSaveFailure_);
      return false;
    }
    profileDraftSaveFailure_.reset();
    userWriteEnded(file, what, std::nullopt, {});
    putSavedProfile(profile);
    applyPayloadPolicy();
    return true;
  }
  putSavedProfile(profile);
  // The library holds it either way; a retry writes the library's copy.
  const std::optional<std::string> failure =
      writeUserFile(file, what, [weak = weak_from_this(), id = profile.id, file] {
        const auto lab = weak.lock();
        if (!lab) return;
        const auto& list = lab->profiles();
        const auto held = std::find_if(list.begin(), list.end(), [&](const DeviceProfile& p) { return p.id == id; });
        if (held != list.end()) writeFileAtomically(file, held->encoded());
      });
  applyPayloadPolicy();
  return !failure;
}

void Lab::deleteProfile(const UUID& requested) {
  const UUID id = requested;  // a copy: the list it may come from changes below
  const DeviceProfile* held = profile(id);
  const std::string what =
      held != nullptr && isUserProfile(*held) ? "profile " + visibleText(held->name) : std::string("the profile");
  // The file first: one that stays on disk keeps the profile listed.
  if (!trashUserFile("Profiles", profileFileName(id), what)) return;
  if (profileDraft_ && profileDraft_->original().id == id) profileDraft_.reset();
  profiles.update([&](std::vector<DeviceProfile>& list) {
    std::erase_if(list, [&](const DeviceProfile& p) { return p.id == id; });
  });
  applyPayloadPolicy();
}

// ---- The shown profile's draft ----

std::shared_ptr<ProfileDraft> Lab::profileDraftFor(const DeviceProfile& stored, bool editable) {
  if (profileDraft_ && profileDraft_->original() == stored && profileDraft_->editable() == editable) {
    return profileDraft_;
  }
  auto draft = std::make_shared<ProfileDraft>(stored, editable);
  if (editable && isUserProfile(stored)) profileDraft_ = draft;
  return draft;
}

bool Lab::saveProfileDraft() {
  if (!hasUnsavedProfileDraft()) return true;
  // A nameless draft is refused before anything is written; its editor says why.
  if (profileDraft_->refuseNameless()) return false;
  // Held, so that the draft is still there when the file can't be written.
  const std::shared_ptr<ProfileDraft> draft = profileDraft_;
  return saveProfile(draft->draft(), draft->saveNote());
}

std::optional<std::string> Lab::importProfileFile(const std::filesystem::path& file) {
  DeviceProfile profile;
  try {
    profile = DeviceProfile::decode(readFileLimited(file, maxImportBytes));
  } catch (const std::exception& failure) {
    std::string said = fmt::format("Couldn't import profile: {}", failure.what());
    console(ConsoleEntry::Level::error, said);
    return said;
  }
  importProfile(std::move(profile), file.filename().string());
  return std::nullopt;
}

bool Lab::importProfile(DeviceProfile imported, std::string_view source) {
  // A file's policy and classes don't widen the gate: they are set here.
  DeviceProfile profile = imported.withoutOwnSafety();
  // An import never replaces a library profile.
  if (isUserProfile(profile)) profile.id = UUID::random();
  const Date now = environment_.now();
  for (CommandDefinition& command : profile.commands) lowerImported(command, now);
  const std::string name = profile.name;
  // New to the library, so the save records no change: the profile's change
  // log stays as the file had it. Said once its file is written.
  if (!saveProfile(std::move(profile), fmt::format("Imported from {}", source))) return false;
  console(ConsoleEntry::Level::info, fmt::format("Imported profile {}.", visibleText(name)));
  return true;
}

bool Lab::importReceivedProfile(DeviceProfile profile, std::string_view source) {
  std::set<UUID> before;
  for (const DeviceProfile& p : profiles()) before.insert(p.id);
  if (importProfile(profile.received(receivedCommandNote, environment_.now()), source)) return true;
  // The one it added (under its own id or a new one) goes again.
  std::vector<UUID> added;
  for (const DeviceProfile& p : profiles()) {
    if (!before.contains(p.id)) added.push_back(p.id);
  }
  for (const UUID& id : added) {
    userWriteEnded(storageFolder("Profiles") / profileFileName(id), {}, std::nullopt, {});
    profiles.update([&](std::vector<DeviceProfile>& list) {
      std::erase_if(list, [&](const DeviceProfile& p) { return p.id == id; });
    });
  }
  applyPayloadPolicy();
  return false;
}

// ---- Indicator commands ----

std::vector<Lab::ProfileCommand> Lab::indicatorCommands(std::uint64_t registryID) const {
  std::vector<ProfileCommand> out;
  const auto owner = app();
  if (!owner) return out;
  const auto& listed = owner->connectedDevices();
  const auto device = std::find_if(listed.begin(), listed.end(), [&](const USBDevice& d) { return d.id == registryID; });
  if (device == listed.end()) return out;
  for (const DeviceProfile* p : profilesFor(*device)) {
    for (const CommandDefinition& c : p->commands) {
      const bool light = c.category == CommandCategory::led || c.category == CommandCategory::indicator;
      if (light && allowsSending(c.verification) && c.safety <= SafetyClass::indicator) out.emplace_back(p, &c);
    }
  }
  return out;
}

}  // namespace pollwick
