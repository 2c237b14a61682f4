#pragma once

// The report builders: pure functions that lay out what the system knows
// about a device, its descriptors, a capture, a set of findings, a device
// profile or an experiment as a validated ReportDocument.
//
// Every builder gives the document a fresh random id, takes the data
// sources, measurement conditions and device block from the caller unless it
// says it makes them, puts its own fixed limitation sentences before the
// caller's, and makes the document through ReportDocument::make: a broken
// rule comes back as ReportValidationFailure and no document is made.
// Values a source may not know show as their text, "Unavailable" or
// "Not Supported".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// One result of a check the caller ran, with what it rests on.
struct ReportFinding {
  enum class Severity { info, warning, error };

  Severity severity = Severity::info;
  std::string area;      // what the check looked at
  std::string finding;   // what was found
  std::string evidence;  // what the finding rests on; never blank in a report

  // {"area", "evidence", "finding", "severity"}, all required; a severity
  // other than "info", "warning" and "error" fails with dataCorrupted.
  void write(json::Writer& writer) const;
  static ReportFinding fromJSON(const json::In& in);

  friend bool operator==(const ReportFinding&, const ReportFinding&) = default;
};
// "info", "warning", "error".
std::string_view rawValue(ReportFinding::Severity severity);
std::optional<ReportFinding::Severity> findingSeverityFromRaw(std::string_view raw);
std::size_t hashValue(const ReportFinding& finding);

// What every builder takes from its caller besides its own data.
struct ReportFrame {
  std::vector<ReportFact> conditions;  // measurement conditions, unchanged
  std::string pollwickVersion;
  std::vector<std::string> limitations;  // after the builder's own sentences
  Date createdAt;
};

namespace ReportBuilder {

// The target bin count of the capture charts.
inline constexpr int chartBins = 120;
// The transfer limit the report studio passes to communicationReport.
inline constexpr std::size_t studioTransferLimit = 500;

// The first `limit` bytes as "%02X" joined by single spaces, then
// " … (<count> bytes)" when there are more; empty for no bytes.
std::string hexPreview(ByteSpan bytes, std::size_t limit);

// --- Devices and descriptors ---

// The device block of a report: display name, the observed IDs, bcdDevice
// as a version text, the serial number, then the facts "Manufacturer",
// "USB version (bcdUSB)", "Speed" and where it sits ("Port Path": the
// kernel's name of its place, "1-2.3").
ReportDeviceInfo deviceInfo(const USBDevice& device);
// Number, alternate setting, class with its name, subclass, protocol, name
// and the drivers' class names (", "; "None" without a driver).
std::vector<std::string> interfaceRow(const USBInterfaceInfo& interface);
// "Device Analysis — <name>": sections Identity, Interfaces and Power.
ReportDocument deviceAnalysisReport(const USBDevice& device, ReportDataSource source, ReportFrame frame);

// The Descriptors and Fields rows of a tree walked depth first, each
// descriptor before its children, names indented two spaces per level.
struct DescriptorRows {
  std::vector<std::vector<std::string>> descriptors;
  std::vector<std::vector<std::string>> fields;
};
DescriptorRows descriptorRows(std::span<const ParsedDescriptor> topLevel);
// Sections Descriptors, Fields, Issues and Raw Bytes (16 bytes a line).
ReportDocument descriptorReport(const DescriptorAnalysis& analysis, ReportDeviceInfo device, ReportDataSource source,
                                ReportFrame frame);

// --- Captures ---

// Kind "Pollwick capture", the capture's name, the digest, and
// "<role>, <n> transfers, sources: <titles>; generator <generator>".
ReportDataSource captureDataSource(const CaptureDocument& capture, std::optional<std::string> sha256);
// Each source's title and explanation, the dropped count, the withheld
// payloads (once), then the capture's own notes.
std::vector<std::string> captureLimitations(const CaptureDocument& capture);

// The capture's events ordered by timestamp, equal timestamps in capture
// order.
std::vector<const TransferEvent*> sortedEvents(const CaptureDocument& capture);

// Time bins over events sorted by timestamp: starts i × width seconds after
// the first event, one value per bin. No events: no bins, width 0.
struct TimeBins {
  std::vector<double> starts;
  std::vector<double> values;
  double width = 0;
};
// The first of 0.001, 0.01, 0.1, 0.25, 0.5, 1, 2, 5, 10, 30, 60, 300, 600 and
// 3600 s that cuts `span` into at most `target` bins, else span / target.
double binWidth(double span, int target);
// Transfers per bin.
TimeBins activityBins(std::span<const TransferEvent* const> sorted, int target);
// TransferEvent::byteCount summed per bin.
TimeBins throughputBins(std::span<const TransferEvent* const> sorted, int target);
// The value at index round((n − 1) × fraction), halves away from zero,
// clamped to the list; no interpolation. NaN for an empty list.
double percentile(std::span<const double> ascending, double fraction);
// ID, time, device, type, direction, endpoint, length, status and the first
// 16 payload bytes of one transfer.
std::vector<std::string> transferRow(const TransferEvent& event);

// Totals per endpoint, activity over time, markers and the first
// `transferLimit` transfers.
ReportDocument communicationReport(const CaptureDocument& capture, std::optional<std::string> sha256,
                                   ReportDeviceInfo device, std::size_t transferLimit, ReportFrame frame);
// Duration statistics and throughput over time and per endpoint.
ReportDocument performanceReport(const CaptureDocument& capture, std::optional<std::string> sha256,
                                 ReportDeviceInfo device, ReportFrame frame);

// --- Findings, profiles and experiments ---

// Refuses a finding with blank evidence (invalid "finding \"<f>\" has no
// evidence", the first in the given order); rows sorted errors, warnings,
// infos, stably. The caller's limitations are the document's.
ReportDocument diagnosticReport(std::vector<ReportFinding> findings, ReportDeviceInfo device,
                                std::vector<ReportDataSource> sources, ReportFrame frame);
// The profile's commands (only those in `commandIDs` when given) and their
// verification records.
ReportDocument commandVerificationReport(const DeviceProfile& profile,
                                         const std::optional<std::vector<UUID>>& commandIDs,
                                         ReportDeviceInfo device, ReportFrame frame);

// What an experiment report holds besides the frame.
struct Experiment {
  std::string title;
  std::string hypothesis;              // not blank (missing "hypothesis")
  std::vector<std::string> procedure;  // at least one step (missing "procedure")
  std::vector<ReportTable> tables;
  std::vector<ReportChart> charts;
  std::string conclusion;  // empty: "No conclusion recorded."
};
// Sections Hypothesis, Procedure, Observations and Conclusion. The caller's
// limitations are the document's.
ReportDocument experimentReport(Experiment experiment, ReportDeviceInfo device, std::vector<ReportDataSource> sources,
                                ReportFrame frame);

}  // namespace ReportBuilder
}  // namespace pollwick

template <>
struct std::hash<pollwick::ReportFinding> {
  std::size_t operator()(const pollwick::ReportFinding& f) const { return pollwick::hashValue(f); }
};
