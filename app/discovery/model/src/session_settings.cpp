#include "pollwick/app_discovery/session_settings.hpp"

#include <memory>
#include <utility>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"

namespace pollwick::discovery_pane {
namespace {

constexpr std::uint8_t hubClass = 9;

std::optional<DeviceProfile> builtInProfile(const UUID& id) {
  for (DeviceProfile& profile : BuiltInProfiles::all()) {
    if (profile.id == id) return std::move(profile);
  }
  return std::nullopt;
}

// The values Create took when it was pressed.
struct NewSession {
  SessionTarget target;
  std::string name;
  std::string purpose;
  std::string notes;
  bool biometric = false;
};

// Completes the session the Lab made: the reference profile's identity
// (when the profile exists), the notes and the sheet's flag.
void completeSession(Lab& lab, const UUID& id, const NewSession& values) {
  std::optional<DeviceProfile> profile;
  if (values.target.kind == SessionTarget::Kind::reference) profile = builtInProfile(values.target.profileID);
  if (values.target.kind == SessionTarget::Kind::reference && !profile) return;
  lab.updateDiscoverySession(id, [&](DiscoverySession& session) {
    if (profile) {
      session.deviceName = profile->name;
      session.manufacturer = profile->manufacturer;
      session.vendorID = profile->vendorID;
      session.productID = profile->productID;
      session.interfaces = profile->interfaces;
      session.usbVersion = "2.00";
      session.speed = "High Speed";
    }
    session.notes = values.notes;
    session.isBiometricDevice = values.biometric;
  });
}

}  // namespace

bool isHub(const USBDevice& device) {
  const std::uint8_t* cls = device.deviceClass.get();
  return cls != nullptr && *cls == hubClass;
}

std::vector<PickerEntry> devicePickerEntries(const std::vector<USBDevice>& devices,
                                             const std::vector<DeviceProfile>& profiles) {
  std::vector<PickerEntry> entries;
  entries.push_back({std::string(notSpecifiedTitle), SessionTarget::none()});
  entries.push_back({std::string(connectedGroupTitle), std::nullopt});
  for (const USBDevice& d : devices) {
    if (isHub(d)) continue;
    entries.push_back({d.displayName() + " (" + d.vidPidText() + ")", SessionTarget::device(d.id)});
  }
  entries.push_back({std::string(referenceGroupTitle), std::nullopt});
  for (const DeviceProfile& p : profiles) {
    entries.push_back({p.manufacturer + " " + p.name + " (" + p.vidPidText() + ")", SessionTarget::reference(p.id)});
  }
  return entries;
}

std::string trimmedName(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool defaultBiometric(const AppModel& model, const SessionTarget& target) {
  switch (target.kind) {
    case SessionTarget::Kind::device: {
      const auto device = model.deviceWithRegistryID(target.deviceID);
      return device && model.lab().isBiometric(*device);
    }
    case SessionTarget::Kind::reference: {
      const auto profile = builtInProfile(target.profileID);
      return profile && profile->safety.isBiometricDevice;
    }
    case SessionTarget::Kind::none: return false;
  }
  return false;
}

SessionSettingsForm::SessionSettingsForm(AppModel& model, std::optional<DiscoverySession> session)
    : model_(model), session_(std::move(session)) {
  if (session_) {
    name = session_->name;
    purpose = session_->purpose;
    notes = session_->notes;
    biometric = session_->isBiometricDevice;
    return;
  }
  if (const auto device = model_.lab().suggestedDevice(); device && !isHub(*device)) {
    target_ = SessionTarget::device(device->id);
    biometric = model_.lab().isBiometric(*device);
  }
}

std::string_view SessionSettingsForm::header() const {
  return creating() ? "New Analysis Session" : "Session Settings";
}

std::string_view SessionSettingsForm::commitTitle() const { return creating() ? "Create" : "Save"; }

void SessionSettingsForm::setTarget(const SessionTarget& target) {
  if (target == target_) return;
  target_ = target;
  biometric = defaultBiometric(model_, target_);
}

bool SessionSettingsForm::canCommit() const { return !trimmedName(name).empty(); }

void SessionSettingsForm::commit() {
  if (!canCommit()) return;
  if (!creating()) {
    const std::string trimmed = trimmedName(name);
    model_.lab().updateDiscoverySession(session_->id, [&](DiscoverySession& s) {
      s.name = trimmed;
      s.purpose = purpose;
      s.notes = notes;
      s.isBiometricDevice = biometric;
    });
    return;
  }
  NewSession values{target_, trimmedName(name), purpose, notes, biometric};
  const std::weak_ptr<AppModel> weakModel = model_.weak_from_this();
  AppModel* model = &model_;
  (void)model->mainExecutor()->post([weakModel, values = std::move(values)]() mutable {
    const auto owner = weakModel.lock();
    if (!owner) return;
    // The device as it is listed now: one gone since it was picked gives a
    // session without a device identity.
    std::optional<USBDevice> device;
    if (values.target.kind == SessionTarget::Kind::device) device = owner->deviceWithRegistryID(values.target.deviceID);
    Lab& lab = owner->lab();
    std::weak_ptr<Lab> weakLab = lab.weak_from_this();
    std::string name = values.name;
    std::string purpose = values.purpose;
    lab.createDiscoverySession(std::move(name), std::move(device), std::move(purpose),
                               [weakLab, values = std::move(values)](const DiscoverySession& made) {
                                 if (const auto l = weakLab.lock()) completeSession(*l, made.id, values);
                               });
  });
}

}  // namespace pollwick::discovery_pane
