#pragma once

// The texts users read that, as designed, state a macOS fact that is false on
// Linux, with what Pollwick says instead, and the texts of the checks only
// Linux makes (access to a device's USB device node, which macOS never asks
// for; their designed text is empty). They all live in this one table so
// the adaptations are easy to review; code asks for a text by its key.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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
  nativeProbeNoCaptureDevice,
  nativeProbeCaptureDevicesExist,
  captureStageDeviceRegistered,
  captureDeviceNotRegistered,
  captureStageBackendsAvailable,
  captureStageEveryInterfaceOwned,
  captureStagePermissionRequired,
  captureStagePermissionState,
  captureConnectedRegistered,
  captureHIDBackend,
  captureHIDPermissionGranted,
  captureHIDPermissionDenied,
  captureHIDPermissionUndecided,
  captureHIDNoDriver,
  captureHIDNoDevicePublished,
  captureHIDAllowAccess,
  captureInterfaceBackend,
  captureInterfaceManagedBy,
  captureInterfaceNoDriver,
  captureNativeBackend,
  captureNativeTitle,
  captureSummaryImportOnly,
  captureSummaryPermissionRequired,
  captureSummaryAccessDenied,
  captureSummaryInUseByDriver,
  probeOSCacheTitle,
  probeEnumeratedTitle,
  probeEnumeratedDetail,
  probeDeviceNotFoundDetail,
  probeCachedConfigurationTitle,
  probeCachedConfigurationNote,
  probeCacheEmpty,
  probeOwnedBy,
  probeNotSupportedForPipe,
  probeInterfaceReleased,
  probeDeviceInRegistry,
  probeDeviceNotInRegistry,
  probeLimitationOwnTraffic,
  usbBackendName,
  descriptorRequestOpenedNote,
  hidNoDevicePublished,
  probeNotPermitted,
  captureDeviceNodeGranted,
  captureDeviceNodeDenied,
  captureDeviceNodeUnchecked,
  captureDeviceNodeAllowAccess,
  captureStageDeviceNodeState,
  moduleHIDAnalyzerDetail,
  modulePowerDeliveryDetail,
  hexInspectorHint,
  hexInspectorHintHelp,
  exportLimitationRegistry,
  exportLimitationUnavailable,
  exportSourceDeviceList,
  exportSourceDevice,
  topologyNoHostControllers,
  deviceListEmptyMessage,
  deviceRegistryPathTitle,
  deviceFirstSeenNote,
  deviceNoInterfacesMessage,
  // Where a device sits: the design's location ID and registry entry ID
  // are macOS's; Linux names the port path ("1-2.3") and the bus.
  deviceLocationTitle,
  deviceRegistryIDTitle,
  deviceRegistryIDColumnTitle,
  powerReportedTitle,
  powerMeasuredText,
  directAnalysisCaptureCondition,
  directDeviceArrivedNote,
  directDeviceRemovedNote,
  hidReportDescriptorNote,
  statusBarPassiveHelp,
  keychainErrorName,
  descriptorsLoadingCached,
  descriptorsNoCachedMessage,
  inspectorDataSourcesText,
  topologyCaption,
  remoteLabServerPlatform,  // the platform the Remote Lab server states in its Hello
  remoteLabAdvertised,      // the service discovery that advertises the Remote Lab
  // The Remote Lab's texts that name the host by its role: where the design
  // says "Mac", Pollwick says "computer" (every key from here to
  // `remoteHostRoleLast`; the iPad keeps its name).
  remoteHostRole,
  remoteNoActiveCode,
  remoteTooManyAttempts,
  remoteKindNotTaken,
  remoteUploadAdmitted,
  remoteUploadTaken,
  remoteUploadAccepted,
  remoteUploadDeclined,
  remotePairingRemovedBye,
  remoteDisconnectedReason,
  remoteDisconnectedBye,
  remoteClosedByUser,
  remoteNotPaired,
  remoteStoppedByPermission,
  remoteHistoryLimit,
  remoteTurnedOff,
  remoteNotPairingConnection,
  remoteNoDirectAnalysis,
  remoteNoFilesOffered,
  remoteNoFilesAccepted,
  remoteNoTests,
  remoteNoRun,
  remoteStagingFull,
  remoteTransferForgotten,
  remoteNoDownload,
  remoteNoUpload,
  remoteNotReceiving,
  remoteFeatureDirectAnalysis,
  remoteViewOnlySummary,
  remoteCaptureControlSummary,
  remoteDeviceDiagnosticsSummary,
  remoteVerifiedCommandSummary,
  remoteTestAutomationSummary,
  remoteUpdateNeeded,
  remotePermissionRefusal,
  remoteKeyMismatch,
  remoteKeyChanged,
  remoteNoAnswer,
  remoteFileChanged,
  remoteNoCredit,
  remoteTooManyDevices,
  remoteHandshakeTimeout,
  remoteKeyConfirmation,
  remoteNotFound,
  remoteViewOnlyExplanation,
  remoteCaptureControlExplanation,
  remoteVerifiedCommandExplanation,
  remoteTestAutomationExplanation,
  remoteHostRoleLast = remoteTestAutomationExplanation,
  // The first-run welcome pages.
  setupUSBAccessDetail,
  setupListenAccessTitle,
  setupListenAccessGrantedDetail,
  setupListenAccessDeniedDetail,
  setupListenAccessButton,
  setupListenAccessOn,  // the badge and its announcement
  setupPrivacyHeadline,
  setupPrivacyStorageDetail,
  setupRemoteLabDetail,
  // The protocol inspector pane.
  inspectorNoLiveTransfersMessage,
  inspectorTimelineHint,
  // The capture status views.
  captureConsentMessage,
  captureNativeUnavailable,
  captureNativeNotUsed,
  // The command discovery workspace.
  discoveryNewSessionHelp,
  discoveryRunAnalysisHelp,
  discoveryNotAnalyzedMessage,
  discoveryDirectAnalysisButton,
  // The device control studio.
  controlLEDTestCaption,
  // The Test Sequences pane.
  sequencesEmergencyStopHelp,
  sequencesRunEmergencyStop,
  // The research controller's console lines name this computer.
  researchCaptureAlreadyAmong,
  researchCaptureOpened,
  researchDescriptorUnchecked,
  researchAnnotatedCaptureMissing,
  // The Projects workspace: the file manager stands in for the Finder, and
  // the computer for the Mac (the iPad keeps its name).
  projectsShowInFileManager,
  projectsTrashMessage,
  projectsRecentsHint,
  projectsNewProjectNote,
  projectsLibrarySection,
  projectsEmptyMessage,
  projectsRenameFootnote,
  projectsCaptureFromThisComputer,
  projectsDrawingForeignFormat,
  annotationsDrawingsHint,
  annotationsDrawingsUnavailable,
  // The live signal monitor's marker button.
  monitorMarkerHelp,
  // The biometric device toolkit's checklist.
  biometricCachedDescriptorsHint,
  // The direct-analysis workspace: the computer stands in for the Mac, the
  // kernel driver for the macOS driver.
  directEmptyMessage,
  directCheckNextTitle,
  directKernelDriverOwners,
  directQuitOtherAppsAdvice,
  // The report studio: the device registry's wording, and the computer for
  // the Mac.
  reportSourceDeviceAnalysis,
  reportSourceTestExecution,
  reportConnectedCondition,
  reportRegistryRequests,
  reportRegistryDetail,
  reportSnapshotLimitation,
  reportDeviceFactsFrom,
  reportProfileSavedHere,
  reportRunMadeOn,
  reportLegacyCommandPath,
  reportGatedCommandPath,
  reportRunDeviceFactsMissing,
  reportDiagnosticLimitation,
  reportDiagnosticsDetail,
  directReadHereTitle,
  directCommandWithoutSource,
};

struct Adaptation {
  Key key;
  std::string_view designed;  // the text as designed for macOS; empty for a Linux-only check
  std::string_view onLinux;   // what Pollwick shows
};

// Every adaptation, one per key, in key order.
std::span<const Adaptation> all();
// The text Pollwick shows for `key`.
std::string_view text(Key key);
// The same for a text with one placeholder in braces ("{names}"): the text
// with the placeholder replaced by `value`. Texts without one come back as
// they are.
std::string fill(Key key, std::string_view value);
// The same for a text with several placeholders: each "{name}" replaced by
// its value (the values' own braces are left alone).
std::string fill(Key key, std::initializer_list<std::pair<std::string_view, std::string_view>> values);
// Whether `key` is one of the Remote Lab's texts that name the host by its
// role.
bool namesRemoteHost(Key key);

}  // namespace pollwick::PlatformTexts
