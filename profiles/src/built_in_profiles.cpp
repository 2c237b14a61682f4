#include "pollwick/profiles/built_in_profiles.hpp"

namespace pollwick {

namespace {

// 2026-11-27T00:00:00Z.
constexpr Date referenceDate{1795737600.0 - Date::referenceDateUnixSeconds};

DeviceProfile buildReferenceProfile() {
  const InterfaceDefinition vendorInterface{
      0,
      0,
      0xFF,
      0x00,
      0x00,
      "Vendor-specific. Protocol not documented publicly.",
      {
          {0x01, TransferType::bulk, 512, 0, "Bulk OUT (host to device)"},
          {0x82, TransferType::bulk, 512, 0, "Bulk IN (device to host)"},
      },
  };

  ProfileFeature led;
  led.id = UUID::random();
  led.kind = ProfileFeature::Kind::led;
  led.name = "Indicator LED";
  led.minimumToggleIntervalMs = 200;
  led.note = "Not configured: no LED command is known.";

  const DocumentationLink descriptorsNote{UUID::random(), DocumentationLink::Kind::note,
                                          "USB structure read by Pollwick on 2026-11-27 (descriptors only)", ""};

  const SafetyPolicy safety{
      .isBiometricDevice = true,
      .allowPayloadCapture = false,
      .allowCommands = false,
      .minimumCommandIntervalMs = 250,
      .maximumSafetyClass = SafetyClass::indicator,
  };

  DeviceProfile profile = DeviceProfile::make(
      *UUID::parse(BuiltInProfiles::referenceProfileID), "Finger Vein Module", "Hitachi, Ltd.", 0x04A4, 0x005B,
      {0x0000}, {vendorInterface},
      "Confirmed from USB descriptors read on macOS (Pollwick 1.2.6, 2026-11-27): USB 2.00, High Speed, bcdDevice "
      "0x0000, one configuration, interface 0 class 0xFF/0x00/0x00 with Bulk OUT 0x01 and Bulk IN 0x82 (512-byte max "
      "packet). No macOS driver attaches to the interface. Claiming interface 0 and reading Bulk IN for 5 s returned "
      "no data, which suggests the device answers commands rather than streaming, but the command format is unknown. "
      "Vein images, matching and LED control were not observed. No command is documented here.",
      {led}, {}, {}, safety, {descriptorsNote}, SDKResearch{}, "Pollwick (built-in reference)", referenceDate);
  profile.changeLog = {DeviceProfile::ChangeEntry{1, referenceDate, "Built-in reference: descriptors only"}};
  profile.updatedAt = referenceDate;
  return profile;
}

const DeviceProfile& sharedReferenceProfile() {
  static const DeviceProfile profile = buildReferenceProfile();
  return profile;
}

}  // namespace

DeviceProfile BuiltInProfiles::referenceProfile() { return sharedReferenceProfile(); }

std::vector<DeviceProfile> BuiltInProfiles::all() { return {sharedReferenceProfile()}; }

}  // namespace pollwick
