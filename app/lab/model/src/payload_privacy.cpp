// Payload privacy: which profiles apply to a device, which devices are
// biometric, and the payload policy the pipeline applies to every live
// transfer.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick {

std::vector<const DeviceProfile*> Lab::profilesFor(const USBDevice& device) const {
  std::vector<const DeviceProfile*> out;
  const std::uint16_t* vendor = device.vendorID.get();
  const std::uint16_t* product = device.productID.get();
  if (vendor == nullptr || product == nullptr) return out;
  const auto take = [&](const std::vector<DeviceProfile>& source) {
    for (const DeviceProfile& p : source) {
      if (p.vendorID == *vendor && p.productID == *product) out.push_back(&p);
    }
  };
  take(profiles());
  for (const DeviceProfile* p : extensionProfiles()) {
    if (p->vendorID == *vendor && p->productID == *product) out.push_back(p);
  }
  take(builtInProfiles_);
  return out;
}

namespace {

// The biometric rules once the profiles that apply are known.
bool biometricWith(const USBDevice& device, const std::vector<const DeviceProfile*>& applying,
                   const std::set<std::string>& marked, const std::set<std::string>& markedNot) {
  const std::string identity = device.identityKey();
  if (marked.contains(identity)) return true;
  if (std::any_of(applying.begin(), applying.end(),
                  [](const DeviceProfile* p) { return p->safety.isBiometricDevice; })) {
    return true;
  }
  if (!device.looksBiometric()) return false;
  return !markedNot.contains(identity);
}

}  // namespace

bool Lab::isBiometric(const USBDevice& device) const {
  return biometricWith(device, profilesFor(device), biometricDevices(), notBiometricDevices());
}

PayloadPolicy::DeviceTraits Lab::payloadTraits(const USBDevice& device) const {
  const auto applying = profilesFor(device);
  PayloadPolicy::DeviceTraits traits;
  traits.recordingAllowedUntilQuit = payloadOptIn().contains(device.captureKey());
  traits.biometric = biometricWith(device, applying, biometricDevices(), notBiometricDevices());
  // Only the first profile that applies decides.
  traits.profileForbidsPayload = !applying.empty() && !applying.front()->safety.allowPayloadCapture;
  traits.keyboardOrPointing = device.isSystemInputDevice();
  return traits;
}

std::optional<std::string> Lab::payloadWithheldReason(const USBDevice& device) const {
  const auto reason = PayloadPolicy::reason(payloadTraits(device));
  if (!reason) return std::nullopt;
  return std::string(*reason);
}

void Lab::setBiometric(const USBDevice& device, bool biometric) {
  const std::string identity = device.identityKey();
  if (biometric) {
    biometricDevices.update([&](std::set<std::string>& keys) { return keys.insert(identity).second; });
    notBiometricDevices.update([&](std::set<std::string>& keys) { return keys.erase(identity) > 0; });
  } else {
    biometricDevices.update([&](std::set<std::string>& keys) { return keys.erase(identity) > 0; });
    // A device whose names don't look biometric needs no negative mark.
    if (device.looksBiometric()) {
      notBiometricDevices.update([&](std::set<std::string>& keys) { return keys.insert(identity).second; });
    }
  }
  if (environment_.settings) {
    // Sets iterate in ascending order: the settings are written sorted.
    environment_.settings->setTexts("biometricDevices",
                                    {biometricDevices().begin(), biometricDevices().end()});
    environment_.settings->setTexts("notBiometricDevices",
                                    {notBiometricDevices().begin(), notBiometricDevices().end()});
  }
  if (biometric) {
    const std::string key = device.captureKey();
    payloadOptIn.update([&](std::set<std::string>& keys) { return keys.erase(key) > 0; });
  }
  applyPayloadPolicy();
}

void Lab::setPayloadRecording(const USBDevice& device, bool allowed) {
  const std::string key = device.captureKey();
  payloadOptIn.update([&](std::set<std::string>& keys) { return allowed ? keys.insert(key).second : keys.erase(key) > 0; });
  applyPayloadPolicy();
  console(ConsoleEntry::Level::warning,
          allowed ? fmt::format("Payload recording allowed for {} until Pollwick quits.", device.displayName())
                  : fmt::format("Payload recording off for {}.", device.displayName()));
}

void Lab::applyPayloadPolicy() {
  PayloadPolicy policy;
  if (const auto owner = app()) {
    for (const USBDevice& device : owner->connectedDevices()) {
      if (auto reason = payloadWithheldReason(device)) {
        policy.withheld.insert_or_assign(device.captureKey(), std::move(*reason));
      }
    }
  }
  pipeline_->setPolicy(std::move(policy));
}

}  // namespace pollwick
