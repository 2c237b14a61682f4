#include "pollwick/core/platform_texts.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace pollwick::PlatformTexts {
namespace {

constexpr std::array<Adaptation, 210> kAdaptations{{
    {Key::dataSourceIORegistryTitle, "I/O Registry", "sysfs device registry"},
    {Key::dataSourceOSCachedDescriptorTitle, "Descriptor cached by macOS", "Descriptor cached by Linux"},
    {Key::sourcePollwickRequestSummary,
     "Only the transfers Pollwick sends. Traffic from macOS drivers and other apps isn't visible.",
     "Only the transfers Pollwick sends. Traffic from kernel drivers and other apps isn't visible."},
    {Key::sourceHIDManagerTitle, "HID input reports (IOHIDManager)", "HID input reports (hidraw)"},
    {Key::sourceHIDManagerSummary,
     "Input reports macOS delivers to every HID client. Output and feature reports sent by other apps aren't "
     "visible, and the endpoint isn't reported.",
     "Input reports the kernel delivers to every hidraw reader. Output and feature reports sent by other apps "
     "aren't visible, and the endpoint isn't reported."},
    {Key::sourceInterfaceMonitorTitle, "Interface pipes (IOUSBLib)", "Interface pipes (libusb)"},
    {Key::sourceInterfaceMonitorSummary,
     "IN pipes of an interface Pollwick claimed. Fails when a macOS driver or another app owns the interface.",
     "IN pipes of an interface Pollwick claimed. Fails when a kernel driver or another app owns the interface."},
    {Key::featureExplorerEnumerateName, "List connected USB devices (IOUSBHostDevice)",
     "List connected USB devices (sysfs and udev)"},
    {Key::featureExplorerEnumerateNote,
     "Public IOKit matching on IOUSBHostDevice. Checked with a vendor-specific device behind a USB 2 / USB 3 hub "
     "(2026-11-27).",
     "Reads the USB devices in sysfs through udev, those behind hubs included."},
    {Key::featureExplorerHistoryNote,
     "Events observed while Pollwick is running. macOS doesn't report when a device was connected before launch.",
     "Events observed while Pollwick is running. Linux doesn't report when a device was connected before launch."},
    {Key::featureExplorerRegistryName, "I/O Registry properties of a device", "sysfs and udev properties of a device"},
    {Key::featureTopologyTreeName, "Logical tree from the IOUSB plane", "Logical tree from sysfs"},
    {Key::featureTopologyTreeNote,
     "Host controller → hubs → devices → interfaces, as macOS reports them. Physical port layout isn't inferred.",
     "Host controller → hubs → devices → interfaces, as sysfs reports them. Physical port layout isn't inferred."},
    {Key::featureCaptureOwnNote,
     "Checked with GET_DESCRIPTOR on a real device. Durations under ~0.1 ms suggest macOS answered from its own "
     "copy without a bus round trip. Library commands not sent yet.",
     "Records GET_DESCRIPTOR and the other requests Pollwick sends, with how long each took. Library commands not "
     "sent yet."},
    {Key::featureCaptureHIDName, "HID input reports through IOHIDManager (non-exclusive)",
     "HID input reports through hidraw (non-exclusive)"},
    {Key::featureCaptureHIDNote,
     "Real input reports macOS delivers. Endpoint is taken from the configuration descriptor. Keyboards need "
     "Input Monitoring. Not checked on real hardware yet.",
     "Real input reports the kernel delivers. Endpoint is taken from the configuration descriptor. Keyboards need "
     "read access to their hidraw node. Not checked on real hardware yet."},
    {Key::featureCaptureInterfaceName, "Claim an interface and read its IN pipes (IOUSBLib)",
     "Claim an interface and read its IN pipes (libusb)"},
    {Key::featureCaptureOSName, "Capture all USB traffic of other apps on the Mac",
     "Capture all USB traffic of other apps on this computer"},
    {Key::featureCaptureOSNote,
     "macOS has no public API for this and Pollwick doesn't require disabling SIP. Record on Windows/Linux and "
     "import, or use analyzer hardware.",
     "Pollwick doesn't record other programs' traffic itself. Record with usbmon (for example in Wireshark) and "
     "import, or use analyzer hardware."},
    {Key::featureCaptureNativeName, "Native passive USB capture on macOS (XHC packet interfaces)",
     "Native passive USB capture (usbmon)"},
    {Key::featureCaptureNativeNote,
     "Pollwick checks whether XHC interfaces exist and says so. Reading them needs root and SIP turned off "
     "(macOS 11+); none existed on the Apple Silicon Mac it was checked on (macOS 27, 2026-11-28).",
     "Pollwick checks whether usbmon devices exist and says so, but never opens them: reading them needs root."},
    {Key::featurePowerPDNote, "Not available through public macOS APIs for arbitrary devices.",
     "Not available through the kernel's USB interfaces for arbitrary devices."},
    {Key::gateHIDInterface, "HID reports need an interface macOS bound a HID driver to.",
     "HID reports need an interface the kernel bound a HID driver to."},
    {Key::accessNotPrivilegedMeaning, "macOS refused access (not privileged).",
     "Linux refused access (no permission for the device node)."},
    {Key::accessNotOpenMeaning, "The device isn't open; macOS requires opening it for this request.",
     "The device isn't open; Linux requires opening it for this request."},
    {Key::accessUnlistedCodeMeaning, "IOKit error.", "USB access error."},
    {Key::claimRefusalHub, "Pollwick doesn't claim hub interfaces; macOS manages hubs.",
     "Pollwick doesn't claim hub interfaces; the kernel manages hubs."},
    {Key::nativeProbeNoCaptureDevice,
     "No XHC packet interface on this Mac. macOS offers no passive USB capture to apps; import a PCAP/PCAPNG "
     "recorded elsewhere.",
     "No usbmon device on this computer (the usbmon module isn't loaded). Pollwick doesn't capture other programs' "
     "USB traffic; import a PCAP/PCAPNG recorded with usbmon or elsewhere."},
    {Key::nativeProbeCaptureDevicesExist,
     "XHC packet interfaces exist ({names}), but reading them needs root and System Integrity Protection turned "
     "off. Pollwick does neither; import a capture instead.",
     "usbmon devices exist ({names}), but reading them normally needs root. Pollwick never opens them; record with "
     "Wireshark or tcpdump on usbmon and import the capture instead."},
    {Key::captureStageDeviceRegistered,
     "Registered in the I/O Registry as {class}. Detection alone doesn't capture traffic.",
     "Registered in sysfs as {class}. Detection alone doesn't capture traffic."},
    {Key::captureDeviceNotRegistered, "Not in the I/O Registry.", "Not in sysfs."},
    {Key::captureStageBackendsAvailable, "{sources} (public IOKit APIs).", "{sources} (public kernel interfaces)."},
    {Key::captureStageEveryInterfaceOwned, "Every interface is owned by a macOS driver.",
     "Every interface is owned by a kernel driver."},
    {Key::captureStagePermissionRequired,
     "Allow Input Monitoring for Pollwick in System Settings → Privacy & Security.",
     "Allow Pollwick to open the device with a udev rule: add {rules} to /etc/udev/rules.d/70-pollwick.rules, "
     "then reconnect the device."},
    {Key::captureStagePermissionState, "Input Monitoring: {access}.", "hidraw access: {access}."},
    {Key::captureConnectedRegistered, "Registered by macOS ({class}).", "Registered by the kernel ({class})."},
    {Key::captureHIDBackend, "IOHIDManager (public API, non-exclusive).",
     "hidraw (public kernel interface, non-exclusive)."},
    {Key::captureHIDPermissionGranted, "Input Monitoring granted.", "Pollwick may open the device's hidraw nodes."},
    {Key::captureHIDPermissionDenied,
     "Input Monitoring is denied. Allow Pollwick in System Settings → Privacy & Security → Input Monitoring.",
     "Pollwick may not open the device's hidraw nodes. Allow it with a udev rule: add the line {rule} to "
     "/etc/udev/rules.d/70-pollwick.rules, then reconnect the device."},
    {Key::captureHIDPermissionUndecided,
     "Input Monitoring hasn't been decided yet. macOS asks when you start the listener.",
     "No hidraw node of this device was found yet, so access can't be checked. It is checked again when you start "
     "the listener."},
    {Key::captureHIDNoDriver, "No HID driver attached yet; IOHIDManager sees nothing until macOS attaches one.",
     "No HID driver attached yet; hidraw shows nothing until the kernel attaches one."},
    {Key::captureHIDNoDevicePublished, "macOS published no HID device for it; try the interface monitor instead.",
     "The kernel created no hidraw node for it; try the interface monitor instead."},
    {Key::captureHIDAllowAccess, "Allow Input Monitoring for Pollwick, then start the listener again.",
     "Allow access to the device's hidraw nodes with a udev rule (the line {rule} in "
     "/etc/udev/rules.d/70-pollwick.rules), reconnect the device, then start the listener again."},
    {Key::captureInterfaceBackend, "IOUSBLib interface user client (public API).",
     "libusb on the USB device node (usbfs, public kernel interface)."},
    {Key::captureInterfaceManagedBy, "Managed by macOS{drivers}.", "Managed by the kernel{drivers}."},
    {Key::captureInterfaceNoDriver, "No macOS driver attached; Pollwick can claim it.",
     "No kernel driver attached; Pollwick can claim it."},
    {Key::captureNativeBackend,
     "macOS has no public API that shows other clients' USB transfers, and Pollwick doesn't require disabling SIP.",
     "Only usbmon shows other clients' USB transfers, and reading it normally needs root; Pollwick never reads "
     "it."},
    {Key::captureNativeTitle, "Traffic of macOS drivers and other apps", "Traffic of kernel drivers and other apps"},
    {Key::captureSummaryImportOnly,
     "Detected. Nothing on this Mac can capture this device's traffic; import a capture made elsewhere.",
     "Detected. Pollwick can't capture this device's traffic; import a capture made with usbmon or elsewhere."},
    {Key::captureSummaryPermissionRequired, "Capturing needs a permission macOS hasn't granted.",
     "Capturing needs access to the device that Linux hasn't granted; a udev rule grants it."},
    {Key::captureSummaryAccessDenied, "macOS refused access to the device.", "Linux refused access to the device."},
    {Key::captureSummaryInUseByDriver,
     "macOS drivers own every interface; their traffic can't be captured on this Mac.",
     "Kernel drivers own every interface; only usbmon, which Pollwick doesn't read, sees their traffic."},
    {Key::probeOSCacheTitle, "macOS Cache", "Kernel Cache"},
    {Key::probeEnumeratedTitle, "Enumerated by macOS", "Enumerated by the kernel"},
    {Key::probeEnumeratedDetail, "IOUSBHostInterface × {count}", "usb_interface × {count}"},
    {Key::probeDeviceNotFoundDetail, "The device isn't in the I/O Registry. Reconnect it and start again.",
     "The device isn't in sysfs. Reconnect it and start again."},
    {Key::probeCachedConfigurationTitle, "Configuration (macOS cache)", "Configuration (kernel cache)"},
    {Key::probeCachedConfigurationNote, "Read from macOS memory; no USB traffic.",
     "Read from the kernel's copy in sysfs; no USB traffic."},
    {Key::probeCacheEmpty, "macOS returned an empty descriptor.", "The kernel returned an empty descriptor."},
    {Key::probeOwnedBy, "Owned by {owners}. macOS doesn't let another client claim it.",
     "Owned by {owners}. Linux doesn't let another client claim it."},
    {Key::probeNotSupportedForPipe, "Not supported by macOS for this pipe.", "Not supported by Linux for this pipe."},
    {Key::probeInterfaceReleased, "Released so macOS and other apps can use it again.",
     "Released so the kernel and other apps can use it again."},
    {Key::probeDeviceInRegistry, "{device} is in the I/O Registry.", "{device} is in sysfs."},
    {Key::probeDeviceNotInRegistry, "Not found in the I/O Registry.", "Not found in sysfs."},
    {Key::probeLimitationOwnTraffic,
     "Only Pollwick's own requests and reads are recorded. Traffic between macOS or another app and the device "
     "isn't visible to Pollwick.",
     "Only Pollwick's own requests and reads are recorded. Traffic between the kernel or another app and the "
     "device isn't visible to Pollwick."},
    {Key::usbBackendName, "IOKit (I/O Registry)", "udev (sysfs)"},
    {Key::descriptorRequestOpenedNote, "macOS required opening the device (non-exclusive) for this request.",
     "Linux required opening the device node (non-exclusive) for this request."},
    {Key::hidNoDevicePublished, "macOS published no HID device for this USB device.",
     "The kernel created no hidraw node for this USB device."},
    {Key::probeNotPermitted, "Not permitted. Check the USB entitlement of the app and that no driver owns the interface.",
     "Not permitted. Check that Pollwick may open the device node (a udev rule grants it) and that no driver owns "
     "the interface."},
    // Access to the USB device node, which Pollwick's requests and interface
    // claims open; macOS has no such permission, so nothing was designed.
    {Key::captureDeviceNodeGranted, "", "Pollwick may open the USB device node for writing."},
    {Key::captureDeviceNodeDenied, "",
     "Pollwick may not open the USB device node for writing. Allow it with a udev rule: add the line {rule} to "
     "/etc/udev/rules.d/70-pollwick.rules, then reconnect the device."},
    {Key::captureDeviceNodeUnchecked, "", "Write access to the USB device node hasn't been checked."},
    {Key::captureDeviceNodeAllowAccess, "",
     "Allow access to the USB device node with a udev rule (the line {rule} in /etc/udev/rules.d/70-pollwick.rules), "
     "then reconnect the device."},
    {Key::captureStageDeviceNodeState, "", "Device node access: {access}."},
    {Key::moduleHIDAnalyzerDetail,
     "Input reports through IOHIDManager (non-exclusive). Output reports of other apps aren't visible.",
     "Input reports through hidraw (non-exclusive). Output reports of other apps aren't visible."},
    {Key::modulePowerDeliveryDetail,
     "macOS doesn't expose PD messages or VBUS measurements for arbitrary devices.",
     "The kernel doesn't expose PD messages or VBUS measurements for arbitrary devices."},
    {Key::hexInspectorHint, "Drag to select · ⌘C copies", "Drag to select · Ctrl+C copies"},
    {Key::hexInspectorHintHelp,
     "Click or drag over bytes to select. Shift-click extends; ⌘C copies; right-click for more formats.",
     "Click or drag over bytes to select. Shift-click extends; Ctrl+C copies; right-click for more formats."},
    {Key::exportLimitationRegistry, "Values come from the macOS I/O Registry unless marked otherwise.",
     "Values come from Linux sysfs and udev unless marked otherwise."},
    {Key::exportLimitationUnavailable, "\"unavailable\" means macOS didn't report the value; it wasn't estimated.",
     "\"unavailable\" means Linux didn't report the value; it wasn't estimated."},
    {Key::exportSourceDeviceList, "IOKit I/O Registry (IOUSBHostDevice)", "Linux sysfs and udev (usb_device)"},
    {Key::exportSourceDevice, "IOKit I/O Registry", "Linux sysfs and udev"},
    {Key::topologyNoHostControllers, "No USB host controllers found in the IOUSB plane.",
     "No USB host controllers found in sysfs."},
    {Key::deviceListEmptyMessage, "Connect a USB device. It appears here as soon as macOS registers it.",
     "Connect a USB device. It appears here as soon as the kernel registers it."},
    {Key::deviceRegistryPathTitle, "I/O Registry Path", "sysfs Path"},
    {Key::deviceFirstSeenNote, "When Pollwick first saw the device. macOS doesn't report when it was plugged in.",
     "When Pollwick first saw the device. Linux doesn't report when it was plugged in."},
    {Key::deviceNoInterfacesMessage, "macOS hasn't published interfaces for this device (it may not be configured).",
     "The kernel hasn't published interfaces for this device (it may not be configured)."},
    {Key::deviceLocationTitle, "Location ID", "Port Path"},
    {Key::deviceRegistryIDTitle, "Registry Entry ID", "Bus"},
    {Key::deviceRegistryIDColumnTitle, "Registry ID", "Bus"},
    {Key::powerReportedTitle, "Reported by macOS", "Reported by Linux"},
    {Key::powerMeasuredText,
     "Voltage, current and USB Power Delivery details aren't available from macOS for arbitrary devices. External "
     "Hardware Required.",
     "Voltage, current and USB Power Delivery details aren't available from Linux for arbitrary devices. External "
     "Hardware Required."},
    {Key::directAnalysisCaptureCondition, "Direct Analysis on this Mac", "Direct Analysis on this computer"},
    {Key::directDeviceArrivedNote, "macOS reported the device (registry ID {id}).",
     "Linux reported the device (registry ID {id})."},
    {Key::directDeviceRemovedNote, "macOS reported the device was removed.", "Linux reported the device was removed."},
    {Key::hidReportDescriptorNote, "IOHID ReportDescriptor property", "sysfs report_descriptor file"},
    {Key::statusBarPassiveHelp,
     "Pollwick reads what macOS publishes. Requests to a device are sent only when you choose Read from Device, "
     "start a capture source or send a command.",
     "Pollwick reads what Linux publishes in sysfs and udev. Requests to a device are sent only when you choose "
     "Read from Device, start a capture source or send a command."},
    {Key::keychainErrorName, "Keychain error", "Key file error"},
    {Key::descriptorsLoadingCached, "Loading descriptors cached by macOS…",
     "Loading descriptors cached by Linux…"},
    {Key::descriptorsNoCachedMessage, "macOS didn't provide cached descriptors for this device.",
     "Linux didn't provide cached descriptors for this device."},
    {Key::inspectorDataSourcesText,
     "Identity, class and speed: I/O Registry (no bus traffic). Descriptors: cached by macOS unless you choose Read "
     "from Device.",
     "Identity, class and speed: sysfs (no bus traffic). Descriptors: cached by Linux unless you choose Read from "
     "Device."},
    {Key::topologyCaption, "Logical tree reported by macOS (IOUSB plane). Physical port layout isn't inferred.",
     "Logical tree reported by Linux (sysfs). Physical port layout isn't inferred."},
    {Key::remoteLabServerPlatform, "macOS", "Linux"},
    {Key::remoteLabAdvertised, "Advertised on the local network (Bonjour).", "Advertised on the local network (mDNS)."},
    // The Remote Lab's texts that name the host: it is a computer here, and
    // the iPad keeps its name.
    {Key::remoteHostRole, "Mac", "computer"},
    {Key::remoteNoActiveCode, "No pairing code is active on the Mac.", "No pairing code is active on the computer."},
    {Key::remoteTooManyAttempts,
     "Too many failed attempts. Show a new code on the Mac.",
     "Too many failed attempts. Show a new code on the computer."},
    {Key::remoteKindNotTaken,
     "The Mac doesn't take {kind} files from an iPad.",
     "The computer doesn't take {kind} files from an iPad."},
    {Key::remoteUploadAdmitted,
     "Receiving into a staging folder; nothing is applied until the Mac's user accepts it.",
     "Receiving into a staging folder; nothing is applied until the computer's user accepts it."},
    {Key::remoteUploadTaken,
     "Verified; waiting for the Mac's user to accept or decline.",
     "Verified; waiting for the computer's user to accept or decline."},
    {Key::remoteUploadAccepted, "Accepted by the Mac's user.", "Accepted by the computer's user."},
    {Key::remoteUploadDeclined, "Declined by the Mac's user.", "Declined by the computer's user."},
    {Key::remotePairingRemovedBye, "The Mac removed this pairing.", "The computer removed this pairing."},
    {Key::remoteDisconnectedReason, "Disconnected on the Mac", "Disconnected on the computer"},
    {Key::remoteDisconnectedBye, "Disconnected by the Mac user.", "Disconnected by the computer user."},
    {Key::remoteClosedByUser, "Closed by the Mac user.", "Closed by the computer user."},
    {Key::remoteNotPaired,
     "This device isn't paired with the Mac ({fingerprint}).",
     "This device isn't paired with the computer ({fingerprint})."},
    {Key::remoteStoppedByPermission,
     "Stopped: this iPad's permission on the Mac changed.",
     "Stopped: this iPad's permission on the computer changed."},
    {Key::remoteHistoryLimit,
     "The Mac no longer holds these events (history limit).",
     "The computer no longer holds these events (history limit)."},
    {Key::remoteTurnedOff, "Remote Lab was turned off on the Mac.", "Remote Lab was turned off on the computer."},
    {Key::remoteNotPairingConnection,
     "This connection wasn't made with the pairing code. Pair with the code shown on the Mac.",
     "This connection wasn't made with the pairing code. Pair with the code shown on the computer."},
    {Key::remoteNoDirectAnalysis,
     "This Mac doesn't offer Direct Analysis over Remote Lab.",
     "This computer doesn't offer Direct Analysis over Remote Lab."},
    {Key::remoteNoFilesOffered,
     "This Mac doesn't offer files over Remote Lab.",
     "This computer doesn't offer files over Remote Lab."},
    {Key::remoteNoFilesAccepted,
     "This Mac doesn't accept files over Remote Lab.",
     "This computer doesn't accept files over Remote Lab."},
    {Key::remoteNoTests,
     "This Mac doesn't run tests over Remote Lab.",
     "This computer doesn't run tests over Remote Lab."},
    {Key::remoteNoRun,
     "No run from this iPad is running on the Mac.",
     "No run from this iPad is running on the computer."},
    {Key::remoteStagingFull,
     "The Mac has too many incoming files waiting. Ask its user to accept or decline them first.",
     "The computer has too many incoming files waiting. Ask its user to accept or decline them first."},
    {Key::remoteTransferForgotten,
     "The Mac doesn't know this transfer any more.",
     "The computer doesn't know this transfer any more."},
    {Key::remoteNoDownload,
     "The Mac no longer has this download (Pollwick or Remote Lab restarted, or it expired). Download it again.",
     "The computer no longer has this download (Pollwick or Remote Lab restarted, or it expired). Download it again."},
    {Key::remoteNoUpload,
     "The Mac no longer has this upload (Pollwick or Remote Lab restarted, or it expired). Send the file again.",
     "The computer no longer has this upload (Pollwick or Remote Lab restarted, or it expired). Send the file again."},
    {Key::remoteNotReceiving, "The Mac isn't receiving this transfer.", "The computer isn't receiving this transfer."},
    {Key::remoteFeatureDirectAnalysis, "Direct Analysis through the Mac", "Direct Analysis through the computer"},
    {Key::remoteViewOnlySummary,
     "Device list, cached descriptors, the live transfer stream, statistics and downloads of the Mac's files. Nothing is sent to a device.",
     "Device list, cached descriptors, the live transfer stream, statistics and downloads of the computer's files. Nothing is sent to a device."},
    {Key::remoteCaptureControlSummary,
     "Also: timeline markers, the HID listener and the interface reader on the Mac, LED observations, and sending notes, annotations and discovery sessions to the Mac.",
     "Also: timeline markers, the HID listener and the interface reader on the computer, LED observations, and sending notes, annotations and discovery sessions to the computer."},
    {Key::remoteDeviceDiagnosticsSummary,
     "Also: read descriptors from the device and run the Mac's read-only Direct Device Analysis.",
     "Also: read descriptors from the device and run the computer's read-only Direct Device Analysis."},
    {Key::remoteVerifiedCommandSummary,
     "Also: send documented or verified commands from the Mac's profiles. Every send still passes the Mac's command safety checks.",
     "Also: send documented or verified commands from the computer's profiles. Every send still passes the computer's command safety checks."},
    {Key::remoteTestAutomationSummary,
     "Also: run the Mac's test sequences and add device profiles to the Mac's library. Imported commands lose their verified status until checked on the Mac.",
     "Also: run the computer's test sequences and add device profiles to the computer's library. Imported commands lose their verified status until checked on the computer."},
    {Key::remoteUpdateNeeded,
     "{feature} needs a newer Pollwick on the Mac (Remote Lab 1.{minor}). Update Pollwick on the Mac.",
     "{feature} needs a newer Pollwick on the computer (Remote Lab 1.{minor}). Update Pollwick on the computer."},
    {Key::remotePermissionRefusal,
     "This needs {required}. The Mac granted {granted}.",
     "This needs {required}. The computer granted {granted}."},
    {Key::remoteKeyMismatch,
     "The Mac's key doesn't match the QR code (expected {expected}, got {got}).",
     "The computer's key doesn't match the QR code (expected {expected}, got {got})."},
    {Key::remoteKeyChanged,
     "The Mac's key changed since pairing. Pair again.",
     "The computer's key changed since pairing. Pair again."},
    {Key::remoteNoAnswer, "The Mac didn't answer in time.", "The computer didn't answer in time."},
    {Key::remoteFileChanged,
     "The file changed on the Mac during the transfer. Download it again.",
     "The file changed on the computer during the transfer. Download it again."},
    {Key::remoteNoCredit,
     "Protocol error: the Mac sent event batches without credit.",
     "Protocol error: the computer sent event batches without credit."},
    {Key::remoteTooManyDevices,
     "Protocol error: the Mac listed more devices than one message can carry.",
     "Protocol error: the computer listed more devices than one message can carry."},
    {Key::remoteHandshakeTimeout,
     "The Mac didn't complete the handshake.",
     "The computer didn't complete the handshake."},
    {Key::remoteKeyConfirmation, "The Mac failed key confirmation.", "The computer failed key confirmation."},
    {Key::remoteNotFound,
     "The Mac could not be found on the network.",
     "The computer could not be found on the network."},
    {Key::remoteViewOnlyExplanation,
     "Device list, cached descriptors, the live transfer stream, statistics, and downloading this Mac's files. Nothing is sent to a device and nothing on this Mac changes.",
     "Device list, cached descriptors, the live transfer stream, statistics, and downloading this computer's files. Nothing is sent to a device and nothing on this computer changes."},
    {Key::remoteCaptureControlExplanation,
     "Also: add timeline markers; start or stop the HID listener for devices that aren't keyboards, pointing devices or biometric devices; claim interfaces and read their IN pipes (you confirm the first claim per device); add LED observations; send notes, annotations and discovery sessions to this Mac (you accept each file).",
     "Also: add timeline markers; start or stop the HID listener for devices that aren't keyboards, pointing devices or biometric devices; claim interfaces and read their IN pipes (you confirm the first claim per device); add LED observations; send notes, annotations and discovery sessions to this computer (you accept each file)."},
    {Key::remoteVerifiedCommandExplanation,
     "Also: send documented or verified commands from this Mac's profiles, to devices you confirmed control of on this Mac. Every send passes the command safety checks.",
     "Also: send documented or verified commands from this computer's profiles, to devices you confirmed control of on this computer. Every send passes the command safety checks."},
    {Key::remoteTestAutomationExplanation,
     "Also: run this Mac's test sequences (you confirm each run) and add device profiles to this Mac's library. Imported commands lose their Verified status until checked on this Mac.",
     "Also: run this computer's test sequences (you confirm each run) and add device profiles to this computer's library. Imported commands lose their Verified status until checked on this computer."},
    // Listing devices needs no permission on Linux; opening a node does,
    // and the answer to that is a udev rule, never a prompt.
    {Key::setupUSBAccessDetail, "Granted by the app's sandbox entitlement, so there's no prompt.",
     "Listing devices needs no permission. Requests to a device need access to its device node, which a udev "
     "rule grants."},
    {Key::setupListenAccessTitle, "Input Monitoring", "HID input access"},
    {Key::setupListenAccessGrantedDetail,
     "Pollwick can listen to HID input from keyboards. You can turn this off at any time in System Settings › "
     "Privacy & Security.",
     "Pollwick can listen to HID input from keyboards through their hidraw nodes. You can turn this off at any "
     "time by removing the udev rule that allows it."},
    {Key::setupListenAccessDeniedDetail,
     "Listening to HID input from keyboards needs Input Monitoring. You can grant it later in System Settings › "
     "Privacy & Security.",
     "Listening to HID input from keyboards needs access to their hidraw nodes. You can allow it later with a "
     "udev rule."},
    {Key::setupListenAccessButton, "Open Input Monitoring Settings", "Show the udev Rule"},
    {Key::setupListenAccessOn, "Input Monitoring is on", "HID input access is on"},
    {Key::setupPrivacyHeadline, "Your data stays\n*on this Mac.*", "Your data stays\n*on this computer.*"},
    {Key::setupPrivacyStorageDetail, "Captures, projects and exports are stored on this Mac.",
     "Captures, projects and exports are stored on this computer."},
    {Key::setupRemoteLabDetail, "Let a paired iPad work with the devices on this Mac over your local network.",
     "Let a paired iPad work with the devices on this computer over your local network."},
    {Key::inspectorNoLiveTransfersMessage,
     "macOS can't show other apps' USB traffic. Live data comes only from sources Pollwick runs itself (its own "
     "requests, the HID listener, a claimed interface). To analyze a device's own software, record it on Windows "
     "with USBPcap + Wireshark and import the PCAPNG.",
     "Pollwick doesn't show other programs' USB traffic live. Live data comes only from sources Pollwick runs itself "
     "(its own requests, the HID listener, a claimed interface). To analyze a device's own software, record it with "
     "usbmon on Linux or USBPcap on Windows (for example in Wireshark) and import the PCAPNG."},
    {Key::inspectorTimelineHint, "Drag in the timeline to select a range · ⌘-scroll to zoom · double-click to fit",
     "Drag in the timeline to select a range · Ctrl-scroll to zoom · double-click to fit"},
    {Key::captureConsentMessage,
     "The bytes may contain sensitive data (biometric data, keystrokes). They stay on this Mac but are saved in "
     "captures you keep or export. Pollwick doesn't decode biometric data. Allow only for a device you own or manage.",
     "The bytes may contain sensitive data (biometric data, keystrokes). They stay on this computer but are saved in "
     "captures you keep or export. Pollwick doesn't decode biometric data. Allow only for a device you own or manage."},
    {Key::captureNativeUnavailable, "Not available on this Mac", "Not available on this computer"},
    {Key::captureNativeNotUsed, "Needs root and SIP off; not used", "Needs root; not used"},
    {Key::discoveryNewSessionHelp, "New analysis session (⇧⌘N)", "New analysis session (Ctrl+Shift+N)"},
    {Key::discoveryRunAnalysisHelp, "Run the analysis (⌘R). Nothing is sent to the device.",
     "Run the analysis (Ctrl+R). Nothing is sent to the device."},
    {Key::discoveryNotAnalyzedMessage,
     "Add captures and mark events, then choose Run Analysis (⌘R). Candidates show their evidence; none is treated as "
     "a known command.",
     "Add captures and mark events, then choose Run Analysis (Ctrl+R). Candidates show their evidence; none is "
     "treated as a known command."},
    {Key::discoveryDirectAnalysisButton, "Direct Device Analysis (Mac only)…", "Direct Device Analysis…"},
    {Key::controlLEDTestCaption,
     "Use the LED feature buttons below (On, Off, Blink). Blinking is limited to 20 cycles and 30 seconds; Stop Test "
     "(⌘.) ends it at once.",
     "Use the LED feature buttons below (On, Off, Blink). Blinking is limited to 20 cycles and 30 seconds; Stop Test "
     "(Ctrl+.) ends it at once."},
    {Key::sequencesEmergencyStopHelp, "Stops a running test at once (⌘.). Nothing further is sent.",
     "Stops a running test at once (Ctrl+.). Nothing further is sent."},
    {Key::sequencesRunEmergencyStop, "Emergency Stop (⌘.) ends the run at once.",
     "Emergency Stop (Ctrl+.) ends the run at once."},
    {Key::researchCaptureAlreadyAmong,
     "{name} is already among this Mac's captures (same capture ID); Protocol Inspector shows that copy.",
     "{name} is already among this computer's captures (same capture ID); Protocol Inspector shows that copy."},
    {Key::researchCaptureOpened,
     "Opened {name} from the project in Protocol Inspector ({transfers}). It isn't saved to this Mac's "
     "captures.",
     "Opened {name} from the project in Protocol Inspector ({transfers}). It isn't saved to this computer's "
     "captures."},
    {Key::researchDescriptorUnchecked,
     "No descriptor buffer Pollwick has read on this Mac has this SHA-256, so the field can't be checked.",
     "No descriptor buffer Pollwick has read on this computer has this SHA-256, so the field can't be checked."},
    {Key::researchAnnotatedCaptureMissing,
     "The capture this annotation refers to isn't in the project or among this Mac's captures.",
     "The capture this annotation refers to isn't in the project or among this computer's captures."},
    {Key::projectsShowInFileManager, "Show in Finder", "Show in File Manager"},
    {Key::projectsTrashMessage,
     "The whole package, with every capture, note and annotation in it, goes to the Trash. You can put it back from "
     "the Trash in Finder.",
     "The whole package, with every capture, note and annotation in it, goes to the Trash. You can put it back from "
     "the Trash in your file manager."},
    {Key::projectsRecentsHint, "Projects you open with Open Project… or from Finder are listed here.",
     "Projects you open with Open Project… or from the command line are listed here."},
    {Key::projectsNewProjectNote,
     "The project is a .pollwick package. Open the same file in Pollwick for iPad: share it with AirDrop or put it "
     "in iCloud Drive.",
     "The project is a .pollwick package. Open the same file in Pollwick for iPad: download it there through the "
     "Remote Lab."},
    {Key::projectsLibrarySection, "On This Mac", "On This Computer"},
    {Key::projectsEmptyMessage,
     "A research project keeps the captures, device snapshots, discovery sessions, notes, annotations, test results "
     "and attachments of one investigation together. It is the same .pollwick file on Mac and iPad, and every file "
     "in it is checked with SHA-256 when it is opened.",
     "A research project keeps the captures, device snapshots, discovery sessions, notes, annotations, test results "
     "and attachments of one investigation together. It is the same .pollwick file on this computer and the iPad, "
     "and every file in it is checked with SHA-256 when it is opened."},
    {Key::projectsRenameFootnote,
     "The package keeps its file name: Pollwick can change only the title of a project outside its own folder. "
     "Rename the package in Finder if you want.",
     "The package keeps its file name: Pollwick can change only the title of a project outside its own folder. "
     "Rename the package in your file manager if you want."},
    {Key::projectsCaptureFromThisComputer, "Capture from This Mac", "Capture from This Computer"},
    {Key::projectsDrawingForeignFormat, "The drawing is in a format this Mac can't draw ({format}); its summary is shown.",
     "The drawing is in a format this computer can't draw ({format}); its summary is shown."},
    {Key::annotationsDrawingsHint,
     "Drawings are made with Apple Pencil in Pollwick for iPad; the Mac shows them and adds text annotations.",
     "Drawings are made with Apple Pencil in Pollwick for iPad; this computer shows them and adds text annotations."},
    {Key::annotationsDrawingsUnavailable,
     "Drawings can't be made on the Mac: PencilKit's drawing canvas (PKCanvasView) is available only on iPadOS and "
     "iOS. Drawings made with Apple Pencil in Pollwick for iPad are shown here.",
     "Drawings can't be made on this computer: drawing needs Apple Pencil on an iPad. Drawings made with Apple Pencil "
     "in Pollwick for iPad are shown here."},
    {Key::monitorMarkerHelp, "Add an event marker now (⌘M). Mark what the device did.",
     "Add an event marker now (Ctrl+M). Mark what the device did."},
    {Key::biometricCachedDescriptorsHint, "Cached by macOS", "Cached by Linux"},
    {Key::directEmptyMessage,
     "Connect a USB device and pick it on the left. Pollwick reads what this Mac can learn on its own: descriptors, "
     "standard requests, whether the interface opens and whether an IN pipe answers. Nothing is written to the "
     "device, and the traffic of other apps isn't visible.",
     "Connect a USB device and pick it on the left. Pollwick reads what this computer can learn on its own: "
     "descriptors, standard requests, whether the interface opens and whether an IN pipe answers. Nothing is written "
     "to the device, and the traffic of other apps isn't visible."},
    {Key::directCheckNextTitle, "What This Mac Can Check Next", "What This Computer Can Check Next"},
    {Key::directKernelDriverOwners, "macOS driver: {names}", "Kernel driver: {names}"},
    {Key::directQuitOtherAppsAdvice,
     "Quit other apps that may use the device (the vendor's software), then run again; macOS lets only one client "
     "claim an interface.",
     "Quit other apps that may use the device (the vendor's software), then run again; an interface held by a kernel "
     "driver or another program can't be claimed."},
    {Key::reportSourceDeviceAnalysis, "From a connected device (I/O Registry) or a device snapshot file.",
     "From a connected device (sysfs device registry) or a device snapshot file."},
    {Key::reportSourceTestExecution, "From a test run on this Mac (its result file).",
     "From a test run on this computer (its result file)."},
    {Key::reportConnectedCondition, "Connected to this Mac", "Connected to this computer"},
    {Key::reportRegistryRequests, "None (values macOS published in the I/O Registry)",
     "None (values Linux published in sysfs)"},
    {Key::reportRegistryDetail, "read by {generator} on this Mac at {time}",
     "read by {generator} on this computer at {time}"},
    {Key::reportSnapshotLimitation,
     "The values are those in the export file, as the Mac that made it reported them then. The device wasn't read "
     "for this report.",
     "The values are those in the export file, as the computer that made it reported them then. The device wasn't "
     "read for this report."},
    {Key::reportDeviceFactsFrom, "I/O Registry of the connected device when the report was made",
     "sysfs device registry of the connected device when the report was made"},
    {Key::reportProfileSavedHere, "Saved on this Mac", "Saved on this computer"},
    {Key::reportRunMadeOn, "this Mac ({model})", "this computer ({model})"},
    {Key::reportLegacyCommandPath,
     "The Mac's device executor, which checks Command Gate before each send; the operator confirmed the run",
     "The computer's device executor, which checks Command Gate before each send; the operator confirmed the run"},
    {Key::reportGatedCommandPath,
     "Command Gate (GatedCommandExecutor), then the Mac's device executor, which checks the gate again; the "
     "operator confirmed the run",
     "Command Gate (GatedCommandExecutor), then the computer's device executor, which checks the gate again; the "
     "operator confirmed the run"},
    {Key::reportRunDeviceFactsMissing,
     "The device's I/O Registry facts weren't recorded with this run; only its label is known.",
     "The device's sysfs facts weren't recorded with this run; only its label is known."},
    {Key::reportDiagnosticLimitation,
     "Findings are the checks Pollwick ran at the time of the report on what macOS and the running capture sources "
     "reported. They aren't a hardware test.",
     "Findings are the checks Pollwick ran at the time of the report on what Linux and the running capture sources "
     "reported. They aren't a hardware test."},
    {Key::reportDiagnosticsDetail, "CaptureDiagnostics on this Mac at {time}",
     "CaptureDiagnostics on this computer at {time}"},
    {Key::directReadHereTitle, "Read on this Mac", "Read on this computer"},
    {Key::directCommandWithoutSource, "None (observed on this Mac or entered by hand)",
     "None (observed on this computer or entered by hand)"},
}};

constexpr bool inKeyOrder() {
  for (std::size_t i = 0; i < kAdaptations.size(); ++i) {
    if (static_cast<std::size_t>(kAdaptations[i].key) != i) return false;
  }
  return true;
}
static_assert(inKeyOrder(), "one adaptation per key, in key order");

}  // namespace

std::span<const Adaptation> all() { return kAdaptations; }

std::string_view text(Key key) { return kAdaptations[static_cast<std::size_t>(key)].onLinux; }

std::string fill(Key key, std::string_view value) {
  const std::string_view t = text(key);
  std::string out(t);
  const auto open = t.find('{');
  if (open == std::string_view::npos) return out;
  const auto close = t.find('}', open);
  if (close == std::string_view::npos) return out;
  out.replace(open, close - open + 1, value);
  return out;
}

std::string fill(Key key, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  const std::string_view t = text(key);
  std::string out;
  out.reserve(t.size());
  std::size_t at = 0;
  while (at < t.size()) {
    const auto open = t.find('{', at);
    const auto close = open == std::string_view::npos ? open : t.find('}', open);
    if (close == std::string_view::npos) break;
    out.append(t.substr(at, open - at));
    const std::string_view name = t.substr(open + 1, close - open - 1);
    const auto* found = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == name; });
    if (found != values.end()) {
      out.append(found->second);
    } else {
      out.append(t.substr(open, close - open + 1));
    }
    at = close + 1;
  }
  if (at < t.size()) out.append(t.substr(at));
  return out;
}

bool namesRemoteHost(Key key) { return key >= Key::remoteHostRole && key <= Key::remoteHostRoleLast; }

}  // namespace pollwick::PlatformTexts
