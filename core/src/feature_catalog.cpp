#include "pollwick/core/feature_catalog.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/platform_texts.hpp"

namespace pollwick {

namespace {

constexpr auto featureStatuses = enumTable<FeatureStatus>({
    {FeatureStatus::implemented, "implemented", "Implemented"},
    {FeatureStatus::verified, "verified", "Verified"},
    {FeatureStatus::experimental, "experimental", "Experimental"},
    {FeatureStatus::requiresHardware, "requiresHardware", "Requires Hardware"},
    {FeatureStatus::requiresEntitlement, "requiresEntitlement", "Requires Entitlement"},
    {FeatureStatus::planned, "planned", "Planned"},
    {FeatureStatus::unsupported, "unsupported", "Unsupported"},
});
static_assert(featureStatuses.cases() == allFeatureStatuses);

}  // namespace

std::string_view rawValue(FeatureStatus status) { return featureStatuses.rawValue(status); }

std::optional<FeatureStatus> featureStatusFromRaw(std::string_view raw) { return featureStatuses.fromRaw(raw); }

std::string_view title(FeatureStatus status) { return featureStatuses.title(status); }

FeatureStatus json::readFeatureStatus(const In& in) { return featureStatuses.read(in); }

namespace {

std::vector<Feature> buildCatalog() {
  using enum FeatureStatus;
  using PlatformTexts::Key;
  return {
      // Device Explorer
      {"explorer.enumerate", "Device Explorer", std::string(PlatformTexts::text(Key::featureExplorerEnumerateName)), verified, 1,
       std::string(PlatformTexts::text(Key::featureExplorerEnumerateNote))},
      {"explorer.hotplug", "Device Explorer", "Connect and disconnect events", verified, 1,
       "Devices plugged in or out while Pollwick is running appear and disappear as udev reports them, directly or "
       "behind a hub."},
      {"explorer.search", "Device Explorer", "Search and filter the device list", implemented, 1, ""},
      {"explorer.favorites", "Device Explorer", "Favorite devices", implemented, 1, ""},
      {"explorer.history", "Device Explorer", "Connection history", implemented, 1,
       std::string(PlatformTexts::text(Key::featureExplorerHistoryNote))},
      {"explorer.snapshot", "Device Explorer", "Device snapshots", implemented, 1,
       "Keeps the device's properties and descriptors as they were read at that moment."},
      {"explorer.snapshotDiff", "Device Explorer", "Compare two snapshots", planned, 2, ""},
      {"explorer.export", "Device Explorer", "Export device information", implemented, 1, ""},
      {"explorer.vidDatabase", "Device Explorer", "VID/PID name database", planned, 2,
       "Needs a database with a clear source, license and update date. Until then only names reported by the device are shown."},
      {"explorer.registry", "Device Explorer", std::string(PlatformTexts::text(Key::featureExplorerRegistryName)), implemented, 1,
       "Read-only: properties are shown as reported and nothing is written back."},
      // Bus Topology
      {"topology.tree", "Bus Topology", std::string(PlatformTexts::text(Key::featureTopologyTreeName)), implemented, 1,
       std::string(PlatformTexts::text(Key::featureTopologyTreeNote))},
      {"topology.graph", "Bus Topology", "Graphical bus map", planned, 2, ""},
      {"topology.export", "Bus Topology", "Export the bus tree as text", implemented, 1, ""},
      {"topology.exportImage", "Bus Topology", "Export the bus map as an image", planned, 2, ""},
      // Descriptor Analyzer
      {"descriptor.parser", "Descriptor Analyzer", "Device and configuration descriptor parser", implemented, 1,
       "Every irregularity becomes an issue with its byte range; decoding never stops at the first problem."},
      {"descriptor.bos", "Descriptor Analyzer", "BOS and device capability descriptors", implemented, 1,
       "No BOS has been read from a real device yet."},
      {"descriptor.superspeed", "Descriptor Analyzer", "SuperSpeed endpoint companion descriptors", implemented, 1, ""},
      {"descriptor.hid", "Descriptor Analyzer", "HID descriptor and report descriptor parser", implemented, 1,
       "Usages are named from the HID usage tables; vendor-defined pages are shown by number."},
      {"descriptor.validation", "Descriptor Analyzer", "Checks against the USB specification", implemented, 1, ""},
      {"descriptor.cached", "Descriptor Analyzer", "Configuration descriptor cached by the system", verified, 1,
       "Read without any traffic on the bus, from the copy the kernel keeps in sysfs."},
      {"descriptor.request", "Descriptor Analyzer", "Read device / BOS / string descriptors from the device", verified, 1,
       "Standard GET_DESCRIPTOR (IN, read-only), only when the user asks. Device and string descriptors checked on a real device; BOS not yet (the device is USB 2.00)."},
      {"descriptor.file", "Descriptor Analyzer", "Parse descriptors from a file or hex text", implemented, 1, ""},
      {"descriptor.diff", "Descriptor Analyzer", "Compare the descriptors of two devices", planned, 2, ""},
      {"descriptor.export", "Descriptor Analyzer", "Export decoded descriptors", implemented, 1, ""},
      // Hex
      {"hex.viewer", "Hex", "Hex viewer with byte interpretation", implemented, 1, ""},
      {"hex.studio", "Hex", "Hex studio with patterns and templates", planned, 2, ""},
      // Capture Engine
      {"capture.pipeline", "Capture Engine", "Common transfer model, ring buffer, multi-resolution aggregation", implemented, 2,
       "Every source converts to one TransferEvent model. Fields a source can't see stay Unavailable. Aggregates outlive evicted raw events."},
      {"capture.own", "Capture Engine", "Record transfers Pollwick itself sends", verified, 2,
       std::string(PlatformTexts::text(Key::featureCaptureOwnNote))},
      {"capture.hid", "Capture Engine", std::string(PlatformTexts::text(Key::featureCaptureHIDName)), experimental, 2,
       std::string(PlatformTexts::text(Key::featureCaptureHIDNote))},
      {"capture.interface", "Capture Engine", std::string(PlatformTexts::text(Key::featureCaptureInterfaceName)), experimental, 2,
       "Claim, pending bulk IN read and release checked on a real vendor-specific device (no data arrived: it answers only to commands). Receiving data not seen yet. Never clears stalls (no CLEAR_FEATURE)."},
      {"capture.os", "Capture Engine", std::string(PlatformTexts::text(Key::featureCaptureOSName)), unsupported, 2,
       std::string(PlatformTexts::text(Key::featureCaptureOSNote))},
      {"capture.import", "Capture Engine", "Import pcap and pcapng captures", implemented, 2,
       "Transfers are rebuilt from the file's USB records; fields the file doesn't carry stay Unavailable."},
      {"capture.native", "Capture Engine", std::string(PlatformTexts::text(Key::featureCaptureNativeName)), unsupported, 2,
       std::string(PlatformTexts::text(Key::featureCaptureNativeNote))},
      {"capture.importAsync", "Capture Engine", "Background import with progress, cancel, size and transfer limits", implemented, 2,
       "Limits 1 GB / 2,000,000 transfers. Damaged files end with a specific error or a note; 200 mutated files and 100,000-transfer files tested (synthetic)."},
      {"capture.pcapExport", "Capture Engine", "Export captures as pcapng", implemented, 2, ""},
      // Protocol Inspector
      {"inspector.workspace", "Protocol Inspector", "Inspector workspace with filters", implemented, 2, ""},
      {"inspector.timeline", "Protocol Inspector", "Transfer timeline", implemented, 2, ""},
      {"inspector.control", "Protocol Inspector", "Control request breakdown", implemented, 2,
       "Standard requests and the DFU, CDC ACM, FTDI and CP210x class requests are decoded."},
      {"inspector.hex", "Protocol Inspector", "Payload hex view", implemented, 2, ""},
      {"inspector.related", "Protocol Inspector", "Related transfers", implemented, 2, ""},
      // Command Discovery
      {"discovery.sessions", "Command Discovery", "Discovery sessions with observations", implemented, 3,
       "Observations are the moments the user saw the device react, placed on the capture clock."},
      {"discovery.diff", "Command Discovery", "Two-capture diff", implemented, 3, ""},
      {"discovery.candidates", "Command Discovery", "Command candidates with confidence levels", implemented, 3,
       "Found by correlating observations with the transfers around them."},
      {"discovery.patterns", "Command Discovery", "Byte variation, sequence and timing findings", implemented, 3, ""},
      {"discovery.export", "Command Discovery", "Discovery reports and exports", implemented, 3, ""},
      {"discovery.profiles", "Command Discovery", "Register verified candidates in a profile", implemented, 3,
       "Only candidates the user verified are registered, each with its verification record."},
      // Direct Device Analysis
      {"direct.probe", "Direct Device Analysis", "Staged read-only device probe", experimental, 3,
       "Standard requests on endpoint 0 only; never a vendor request."},
      {"direct.inRead", "Direct Device Analysis", "Bounded IN pipe reads", experimental, 3,
       "Reads are limited in size and time."},
      {"direct.activity", "Direct Device Analysis", "Activity log of every probe step", implemented, 3, ""},
      {"direct.ledObservation", "Direct Device Analysis", "LED observations", implemented, 3, ""},
      // Command Discovery
      {"discovery.hitachiLED", "Command Discovery", "Guided LED discovery for Hitachi devices", planned, 3, ""},
      // Capture Engine
      {"capture.libusb", "Capture Engine", "Capture through libusb", planned, 3, ""},
      {"capture.vendorSDK", "Capture Engine", "Capture through vendor SDKs", planned, 4, ""},
      {"capture.hardware", "Capture Engine", "Capture through external analyzers", requiresHardware, 4, ""},
      // Capture Status
      {"capture.status", "Capture Status", "Capture source status", implemented, 2,
       "Shows for each source whether it runs, what it can see and, if not, why."},
      {"capture.privacy", "Capture Status", "Payload withholding for biometric, keyboard and policy-restricted devices", implemented, 2,
       "Applied centrally in the pipeline before storage. Opt-in per device until quit."},
      // Live Signal Monitor
      {"monitor.timeline", "Live Signal Monitor", "Live signal timeline", implemented, 2, ""},
      {"monitor.interaction", "Live Signal Monitor", "Zoom, pan and markers", implemented, 2, ""},
      {"monitor.export", "Live Signal Monitor", "Export signal frames", implemented, 2, ""},
      {"monitor.table", "Live Signal Monitor", "Live transfer table", implemented, 2, ""},
      // Signal Analyzer
      {"analyzer.diff", "Signal Analyzer", "Baseline and action capture comparison", implemented, 2, ""},
      {"analyzer.correlation", "Signal Analyzer", "Correlation of transfers with markers", implemented, 2,
       "Markers are set by the user at the moment of an action; transfers within a window around them count."},
      {"analyzer.candidates", "Signal Analyzer", "Candidate command extraction with Observed / Candidate / Documented / Verified / Rejected", implemented, 2,
       "Verified needs 3 marker-tied observations and none in the baseline, or a confirmed check of a documented command."},
      // Device Profiles
      {"profiles", "Device Profiles", "Device profiles with commands and safety policy", implemented, 2,
       "Built-in reference profiles are read-only; user profiles are checked before they are saved."},
      // Command Library
      {"commands.library", "Command Library", "Command library with verification records", implemented, 2, ""},
      {"commands.gate", "Command Library", "Command safety gate and rate limit", implemented, 2,
       "Every command passes one gate: device, profile policy, verification status, safety class and a per-device rate limit."},
      // Device Control Studio
      {"control.studio", "Device Control Studio", "Device control studio", experimental, 2, ""},
      {"control.send", "Device Control Studio", "Send documented and verified commands", experimental, 2,
       "Only documented or verified commands pass the safety gate. Not checked on real hardware yet."},
      {"control.maintenance", "Device Control Studio", "Firmware, authentication, persistent and power operations", unsupported, 4,
       "Kept out of operation tests by design."},
      // Test Sequences
      {"automation.sequences", "Test Sequences", "Test sequences with run logs", implemented, 4, ""},
      // SDK Generator
      {"sdk.generator", "SDK Generator", "Sample programs for documented and verified commands", implemented, 4,
       "Only documented and verified commands are generated; the programs were not run against a device."},
      // Extensions
      {"extensions.declarative", "Extensions", "Declarative extension packages", implemented, 3,
       "Signatures are checked before loading; safe mode starts without extensions."},
      {"extensions.code", "Extensions", "Code extensions", planned, 4, ""},
      {"extensions.catalog", "Extensions", "Extension catalog", planned, 4, ""},
      // Biometric Device Toolkit
      {"biometric.toolkit", "Biometric Device Toolkit", "Read-only and indicator access to biometric devices", experimental, 3,
       "Payloads are left out of reports by default. Authentication, enrolment and deletion are out of scope."},
      // Transfer Studio
      {"transfer.studio", "Transfer Studio", "Free-form request builder", unsupported, 2,
       "Replaced by the Command Library: only documented or verified commands are sent."},
      // Protocol Analyzer
      {"protocol.decoders", "Protocol Analyzer", "Vendor protocol decoders", planned, 3, ""},
      // Power
      {"power.descriptor", "Power", "Power requirements from descriptors", implemented, 1,
       "Maximum power and self-powered and remote wake-up bits; the current actually drawn isn't measured."},
      {"power.pd", "Power", "USB Power Delivery / E-Marker details", requiresHardware, 4,
       std::string(PlatformTexts::text(Key::featurePowerPDNote))},
      // Research
      {"research.workspace", "Research", "Research project workspace", planned, 3, ""},
      // Automation
      {"automation.junit", "Automation", "JUnit reports of test runs", planned, 4, ""},
      // No command-line tool is built: the row says so rather than claim one.
      {"cli", "Automation", "pollwick command-line tool (list, tree, describe, parse, pcap)", planned, 1,
       "Not part of this build: only the pollwick application is built, and it takes no commands."},
      // Reports
      {"reports", "Reports", "Report studio", planned, 3, ""},
      // Evidence
      {"integrity", "Evidence", "SHA-256 of exported data", implemented, 1, ""},
      // Hardware
      {"driverkit", "Hardware", "USBDriverKit based access", requiresEntitlement, 4, ""},
  };
}

}  // namespace

const std::vector<Feature>& FeatureCatalog::all() {
  static const std::vector<Feature> catalog = buildCatalog();
  return catalog;
}

}  // namespace pollwick
