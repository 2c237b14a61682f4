#pragma once

// The report studio's state: the kind of report being made, the source
// chosen for every kind, what the author adds, the page size, the last built
// report with its PDF, the last build's failure, whether a build runs and a
// source request left by another page. The Lab makes one and keeps it as
// `Lab::reports` for its whole life, so the studio keeps its choices while
// the user is elsewhere; nothing of it is saved.
//
// Main-thread only. Two things leave the main thread: a build's document
// assembly, the task `assembly` runs, and the PDF render of a built report,
// the task `render` runs. Each holds copies of its inputs (a saved capture
// is the Lab's shared document, held, not copied) and hands its result back
// through the executor it was started with. Leaving the page keeps a build
// or a render running; the state going cancels them.

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/app_report_state/file_digests.hpp"
#include "pollwick/app_report_state/report_page_counts.hpp"
#include "pollwick/app_report_state/report_sources.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/background_task.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_pdf.hpp"
#include "pollwick/usb_decoding/descriptor_model.hpp"

namespace pollwick {

// What a background document assembly gives: the document, or what the
// document builder threw.
struct ReportAssembly {
  std::optional<ReportDocument> document;
  std::exception_ptr failure;
};

// What a background PDF render gives: the generation it was started with
// and the PDF, or none when it couldn't be made (and then, when the report
// PDF module could not be loaded, why).
struct ReportRender {
  std::uint64_t generation = 0;
  std::optional<Bytes> pdf;
  int pages = 0;  // of the PDF, when there is one
  std::optional<std::string> problem;
};

class ReportStudioState {
 public:
  ReportStudioState() = default;
  ReportStudioState(const ReportStudioState&) = delete;
  ReportStudioState& operator=(const ReportStudioState&) = delete;

  Property<ReportChoice> choice{ReportChoice::deviceAnalysis};
  // Opened from device export files, in opening order; only grows.
  Property<std::vector<MacDeviceSnapshot>> snapshots;
  Property<std::optional<DeviceAnalysisSource>> deviceSource;
  Property<DescriptorSource> descriptorSource{DescriptorSource::analyzer()};
  Property<CaptureSource> captureSource{CaptureSource::live()};
  // The device key of the one device a capture report covers; none: all.
  Property<std::optional<std::string>> captureDevice;
  Property<std::optional<std::uint64_t>> diagnosticDevice;
  Property<std::optional<UUID>> discoveryID;
  Property<std::optional<UUID>> profileID;
  Property<std::optional<UUID>> runID;
  Property<std::string> hypothesis;
  Property<std::string> conclusion;
  // One condition a line: a label, a colon and a value.
  Property<std::string> extraConditions;
  // One limitation a line.
  Property<std::string> extraLimitations;
  Property<ReportPageSize> pageSize{ReportPageSize::a4};
  Property<std::optional<ReportDocument>> report;
  Property<std::optional<Bytes>> pdf;
  Property<std::optional<std::string>> buildError;
  Property<bool> building{false};
  Property<std::optional<ReportSourceRequest>> pending;

  // The background part of a build (the device analysis, descriptor,
  // communication and performance documents).
  BackgroundTask<ReportAssembly> assembly;
  // The digests of saved capture files: the Lab's worker reads a capture's
  // file once it has written it, so that a build does not read it again
  // while it is unchanged. Shared with those threads.
  std::shared_ptr<FileDigests> savedCaptureDigests = std::make_shared<FileDigests>();

  // The PDF of `report` at `pageSize`, drawn away from the main thread.
  // Every render takes the next generation; a result whose generation is
  // not the latest is dropped, so the last render started decides `pdf`.
  BackgroundTask<ReportRender> render;
  std::uint64_t renderGeneration = 0;
  // What a build still has to do once its render has ended (its console
  // line, `building` back to false); empty when no build waits.
  std::function<void()> afterRender;
  // The page counts of `report`, for the preview's header and the build's
  // console line.
  ReportPageCounts pageCounts{report};

  // Points the studio at the request's source: the kind, then the kind's
  // source field (a capture request chooses communication, for every
  // device), then discards the built report, its PDF and the build error.
  // Nothing else changes; whether the source exists is not checked.
  void apply(const ReportSourceRequest& request);

  // Discards the built report, its PDF and the build error (a change of
  // kind or source).
  void discardReport();

  // Reads one device export file (at most DeviceExportReader::maxFileBytes,
  // refused before reading when larger) and appends a snapshot for each of
  // its devices, the first of them becoming the device analysis source.
  // Gives whether the file was opened and the line for the console:
  // "Opened <name>: <n> devices.", "<name>: <the reader's message>", or
  // "Couldn't read <name>: <why>". A failure changes nothing.
  std::pair<bool, std::string> openDeviceSnapshots(const std::filesystem::path& file);
};

// The studio's wording of a report validation failure.
std::string reportErrorMessage(const ReportValidationError& error);

// What a parsed device descriptor says of its device: idVendor, idProduct,
// bcdUSB and bcdDevice (the low 16 bits of each), none for a field it lacks.
struct DeviceDescriptorIDs {
  std::optional<std::uint16_t> vendorID;
  std::optional<std::uint16_t> productID;
  std::optional<std::uint16_t> bcdUSB;
  std::optional<std::uint16_t> bcdDevice;
};
// The first device descriptor of the analysis, depth first; nothing without
// one.
std::optional<DeviceDescriptorIDs> deviceDescriptorIDs(const DescriptorAnalysis& analysis);

// The devices a capture shows, most transfers first (equal counts by device
// key). One pass over the events; a device's IDs come from its first
// GET_DESCRIPTOR(device) transfer that captured at least 18 bytes, parsed
// once.
std::vector<CaptureDeviceIdentity> captureDeviceIdentities(const CaptureDocument& document);

}  // namespace pollwick
