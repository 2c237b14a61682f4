#pragma once

// The report studio's plain values: the kinds of report, the request another
// page leaves for the studio, the sources a report is made from, a device
// read from a device export file and a device as a capture shows it. They
// compare by value and keep no behaviour beyond their texts.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pollwick/core/date.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// The kind of report the studio makes, in the order the studio offers them.
// The document's ReportKind has the same names in another order, so a
// choice maps to its kind by name, never by position.
enum class ReportChoice {
  deviceAnalysis,
  descriptor,
  communication,
  performance,
  diagnostic,
  experiment,
  commandVerification,
  testExecution,
};

// The case name: "deviceAnalysis", ...
std::string_view rawValue(ReportChoice choice);
// "Device Analysis", ...
std::string_view title(ReportChoice choice);
// Where a report of the kind takes its data from (one line).
std::string_view sourceDescription(ReportChoice choice);
// The case whose raw value is exactly `raw` (case-sensitive), or none.
std::optional<ReportChoice> reportChoiceFromRaw(std::string_view raw);
// The eight kinds in the studio's order.
std::array<ReportChoice, 8> allReportChoices();
// The document kind of the same name.
ReportKind reportKind(ReportChoice choice);

// A request from another page to open the studio on one source.
struct ReportSourceRequest {
  struct TestRun {
    UUID runID;
    friend bool operator==(const TestRun&, const TestRun&) = default;
  };
  struct Capture {
    UUID captureID;
    friend bool operator==(const Capture&, const Capture&) = default;
  };
  struct Discovery {
    UUID sessionID;
    friend bool operator==(const Discovery&, const Discovery&) = default;
  };
  struct Profile {
    UUID profileID;
    friend bool operator==(const Profile&, const Profile&) = default;
  };
  struct Device {
    std::uint64_t registryID = 0;
    friend bool operator==(const Device&, const Device&) = default;
  };
  std::variant<TestRun, Capture, Discovery, Profile, Device> value;

  static ReportSourceRequest testRun(UUID id) { return {TestRun{id}}; }
  static ReportSourceRequest capture(UUID id) { return {Capture{id}}; }
  static ReportSourceRequest discovery(UUID id) { return {Discovery{id}}; }
  static ReportSourceRequest profile(UUID id) { return {Profile{id}}; }
  static ReportSourceRequest device(std::uint64_t registryID) { return {Device{registryID}}; }

  friend bool operator==(const ReportSourceRequest&, const ReportSourceRequest&) = default;
};

// The capture of a communication or performance report: the live capture,
// or a saved capture of the Lab by its id.
struct CaptureSource {
  std::optional<UUID> sessionID;  // none: the live capture

  static CaptureSource live() { return {}; }
  static CaptureSource session(UUID id) { return {id}; }
  bool isLive() const { return !sessionID.has_value(); }

  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

// The descriptor bytes of a descriptor report: those loaded in the
// descriptor analyzer, or one buffer read for a connected device (its
// registry ID and the buffer's DescriptorBlob::id()).
struct DescriptorSource {
  struct Device {
    std::uint64_t registryID = 0;
    std::string descriptorID;
    friend bool operator==(const Device&, const Device&) = default;
  };
  std::optional<Device> device;  // none: the analyzer

  static DescriptorSource analyzer() { return {}; }
  static DescriptorSource ofDevice(std::uint64_t registryID, std::string descriptorID) {
    return {Device{registryID, std::move(descriptorID)}};
  }
  bool isAnalyzer() const { return !device.has_value(); }

  friend bool operator==(const DescriptorSource&, const DescriptorSource&) = default;
};

// The device of a device analysis report: a connected device by registry
// ID, or a device snapshot of the studio state by its id.
struct DeviceAnalysisSource {
  struct Connected {
    std::uint64_t registryID = 0;
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  struct Snapshot {
    UUID id;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  std::variant<Connected, Snapshot> value;

  static DeviceAnalysisSource connected(std::uint64_t registryID) { return {Connected{registryID}}; }
  static DeviceAnalysisSource snapshot(UUID id) { return {Snapshot{id}}; }
  const Connected* connectedDevice() const { return std::get_if<Connected>(&value); }
  const Snapshot* snapshotDevice() const { return std::get_if<Snapshot>(&value); }

  friend bool operator==(const DeviceAnalysisSource&, const DeviceAnalysisSource&) = default;
};

// One device read from a device export file. Every snapshot of one file
// shares its digest and header fields; each has an id of its own.
struct MacDeviceSnapshot {
  UUID id;
  USBDevice device;
  std::string fileName;  // the file's last path component
  std::string sha256;    // of the whole file, 64 lower-case hex digits
  std::string generator;
  Date generatedAt;
  std::string operatingSystem;
  std::string source;

  friend bool operator==(const MacDeviceSnapshot&, const MacDeviceSnapshot&) = default;
};

// One device as a capture shows it. The IDs are present only when the
// capture itself holds the device's device descriptor.
struct CaptureDeviceIdentity {
  std::string deviceKey;  // the identity's id
  std::string label;
  std::int64_t transferCount = 0;
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::optional<std::uint16_t> bcdUSB;
  std::optional<std::uint16_t> bcdDevice;

  // "%04X:%04X" of the two IDs, or "VID:PID not in capture" when either is
  // missing.
  std::string vidPidText() const;

  friend bool operator==(const CaptureDeviceIdentity&, const CaptureDeviceIdentity&) = default;
};

}  // namespace pollwick
