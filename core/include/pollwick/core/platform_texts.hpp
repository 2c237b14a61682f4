#pragma once

// The texts users read that, as designed, state a macOS fact that is false on
// Linux, with what Pollwick says instead. They all live in this one table so
// the adaptations are easy to review; code asks for a text by its key.

#include <span>
#include <string_view>

namespace pollwick::PlatformTexts {

enum class Key {
  dataSourceIORegistryTitle,
  dataSourceOSCachedDescriptorTitle,
  sourcePollwickRequestSummary,
  sourceHIDManagerTitle,
  sourceHIDManagerSummary,
  sourceInterfaceMonitorTitle,
  sourceInterfaceMonitorSummary,
  featureExplorerEnumerateName,
  featureExplorerEnumerateNote,
  featureExplorerHistoryNote,
  featureExplorerRegistryName,
  featureTopologyTreeName,
  featureTopologyTreeNote,
  featureCaptureOwnNote,
  featureCaptureHIDName,
  featureCaptureHIDNote,
  featureCaptureInterfaceName,
  featureCaptureOSName,
  featureCaptureOSNote,
  featureCaptureNativeName,
  featureCaptureNativeNote,
  featurePowerPDNote,
  gateHIDInterface,
  accessNotPrivilegedMeaning,
  accessNotOpenMeaning,
  accessUnlistedCodeMeaning,
  claimRefusalHub,
};

struct Adaptation {
  Key key;
  std::string_view designed;  // the text as designed for macOS
  std::string_view onLinux;   // what Pollwick shows
};

// Every adaptation, one per key, in key order.
std::span<const Adaptation> all();
// The text Pollwick shows for `key`.
std::string_view text(Key key);

}  // namespace pollwick::PlatformTexts
