// The diagnostic report: the capture diagnosis of one connected device and
// the issues of the descriptor buffers loaded for it, as findings.

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "pollwick/app_reports/report_documents.hpp"
#include "pollwick/core/data_source.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/usb_decoding/descriptor_parser.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ReportMaker {
namespace {

using Severity = ReportFinding::Severity;
using Key = PlatformTexts::Key;

Severity stageSeverity(CaptureStage::Status status) {
  using S = CaptureStage::Status;
  switch (status) {
    case S::permissionRequired:
    case S::captureRunningNoTraffic:
    case S::captureStopped:
    case S::importOnly:
      return Severity::warning;
    case S::backendUnavailable:
    case S::captureError:
      return Severity::error;
    case S::deviceDetected:
    case S::notConnected:
    case S::backendAvailable:
    case S::permissionGranted:
    case S::permissionNotNeeded:
    case S::sourceConfigured:
    case S::sourceNotConfigured:
    case S::captureRunning:
    case S::captureNotStarted:
      break;
  }
  return Severity::info;
}

// The severity and the word a check's state gives; none for a check that
// doesn't apply.
std::optional<std::pair<Severity, std::string_view>> checkFinding(CaptureCheck::State state) {
  using S = CaptureCheck::State;
  switch (state) {
    case S::ok:
      return std::pair{Severity::info, std::string_view("ok")};
    case S::warning:
      return std::pair{Severity::warning, std::string_view("warning")};
    case S::failed:
      return std::pair{Severity::error, std::string_view("failed")};
    case S::unknown:
      return std::pair{Severity::warning, std::string_view("unknown")};
    case S::notApplicable:
      break;
  }
  return std::nullopt;
}

Severity issueSeverity(IssueSeverity severity) {
  switch (severity) {
    case IssueSeverity::warning:
      return Severity::warning;
    case IssueSeverity::error:
      return Severity::error;
    case IssueSeverity::info:
      break;
  }
  return Severity::info;
}

}  // namespace

DescriptorAnalysis parseBlob(const DescriptorBlob& blob, const USBDevice* device) {
  std::optional<bool> superSpeed;
  if (device != nullptr) {
    if (const USBSpeed* speed = device->speed.get()) superSpeed = isSuperSpeedOrFaster(*speed);
  }
  std::optional<std::int64_t> stringIndex;
  if (blob.kind == DescriptorBufferKind::string) stringIndex = blob.title == "String 0" ? 0 : 1;
  return DescriptorParser::parse(blob.bytes, blob.kind, superSpeed, stringIndex);
}

std::vector<ReportFinding> diagnosticFindings(const DiagnosticInputs& inputs) {
  std::vector<ReportFinding> findings;
  for (const CaptureStage& stage : inputs.diagnosis.stages) {
    const std::string status(title(stage.status));
    findings.push_back({stageSeverity(stage.status), fmt::format("Capture pipeline · {}", rawValue(stage.kind)),
                        status,
                        stage.detail.empty() ? "Stage status reported by Capture Status: " + status + "." : stage.detail});
  }
  for (const SourceDiagnosis& source : inputs.diagnosis.sources) {
    const std::string area = fmt::format("{} · {}", source.title, title(source.condition));
    for (const CaptureCheck& check : source.checks) {
      const auto found = checkFinding(check.state);
      if (!found) continue;
      const auto [severity, word] = *found;
      findings.push_back({severity, area, fmt::format("{}: {}", check.title, word),
                          check.detail.empty() ? fmt::format("Check {} reported {} with no further detail.", check.id, word)
                                               : check.detail});
    }
  }
  for (const DescriptorBlob& blob : inputs.blobs) {
    for (const DescriptorIssue& issue : parseBlob(blob, &inputs.device).allIssues()) {
      std::string evidence = fmt::format("Offset {}, {} bytes of {} ({})", issue.offset, issue.length, blob.title,
                                         title(blob.source));
      if (!issue.reference.empty()) evidence += "; " + issue.reference.str();
      findings.push_back({issueSeverity(issue.severity), "Descriptor · " + blob.title, issue.message, std::move(evidence)});
    }
  }
  return findings;
}

ReportDocument diagnosticReport(const DiagnosticInputs& inputs, ReportFrame frame) {
  const USBDevice& device = inputs.device;
  const DeviceCaptureDiagnosis& diagnosis = inputs.diagnosis;
  const std::size_t buffers = inputs.blobs.size();

  std::vector<ReportFact> conditions{
      {"Device connection", std::string(PlatformTexts::text(Key::reportConnectedCondition))},
      {"Capture condition", std::string(title(diagnosis.condition))},
      {"Capture sources running", std::to_string(inputs.activeSourceCount)},
      {"Payload capture", diagnosis.payloadCapture.empty() ? "unknown" : diagnosis.payloadCapture},
      {"Last capture event",
       diagnosis.lastEventTime ? fmt::format("{:.3f} s (capture clock)", *diagnosis.lastEventTime) : "none seen"},
      {"Descriptor buffers checked", buffers == 0 ? "none (descriptors not loaded)" : std::to_string(buffers)},
  };
  frame.conditions.insert(frame.conditions.end(), conditions.begin(), conditions.end());

  std::vector<std::string> limitations{std::string(PlatformTexts::text(Key::reportDiagnosticLimitation)),
                                       "A check marked unknown couldn't be decided from the available data."};
  if (buffers == 0) {
    limitations.emplace_back(
        "No descriptors were loaded for this device, so descriptor checks weren't run. Open the device's Descriptors "
        "tab first to include them.");
  }
  frame.limitations.insert(frame.limitations.begin(), limitations.begin(), limitations.end());

  std::vector<ReportDataSource> sources{
      {"Capture Status (live diagnostics)", device.displayName(), std::nullopt,
       PlatformTexts::fill(Key::reportDiagnosticsDetail, iso8601(frame.createdAt))},
      {std::string(PlatformTexts::text(Key::dataSourceIORegistryTitle)),
       device.registryClass.empty() ? device.displayName() : device.registryClass, std::nullopt, device.registryPath},
  };
  if (buffers != 0) {
    std::set<std::string> titles;
    for (const DescriptorBlob& blob : inputs.blobs) titles.emplace(title(blob.source));
    sources.push_back({"Descriptors", countedText(buffers, "buffer", "buffers"), std::nullopt,
                       fmt::format("{}", fmt::join(titles, ", "))});
  }
  return ReportBuilder::diagnosticReport(diagnosticFindings(inputs), ReportBuilder::deviceInfo(device),
                                         std::move(sources), std::move(frame));
}

ReportDocument diagnosticReport(const USBDevice& device, const AppModel& model, ReportFrame frame) {
  const Lab& lab = model.lab();
  DiagnosticInputs inputs{device, CaptureDiagnostics::diagnose(device, lab.captureStatus(device)),
                          lab.activeSourceCount(), {}};
  if (const std::vector<DescriptorBlob>* blobs = model.descriptors(device.id)) inputs.blobs = *blobs;
  return diagnosticReport(inputs, std::move(frame));
}

}  // namespace pollwick::ReportMaker
