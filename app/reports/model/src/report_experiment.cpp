// The experiment report: one Command Discovery session written up as an
// experiment. Candidates are listed by their transfer's shape only: no
// payload byte, digest or fingerprint reaches the report.

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/app_reports/report_documents.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ReportMaker {
namespace {

std::string_view roleWord(SessionCaptureRole role) {
  return role == SessionCaptureRole::baseline ? "Baseline" : "Experiment";
}

std::string orNotRecorded(const std::string& text) { return text.empty() ? "not recorded" : text; }

}  // namespace

std::string procedureLine(const SessionCapture& capture) {
  std::string line = fmt::format("{}: {} capture {} ({}, {}", capture.label, roleWord(capture.role),
                                 capture.sourceFileName, capture.sourceFormat, countedText(capture.transferCount, "transfer", "transfers"));
  if (!capture.condition.empty()) line += ", condition: " + capture.condition;
  return line + ").";
}

std::vector<std::string> observationRow(const ObservationEvent& event, const std::map<UUID, std::string>& labels) {
  const auto label = labels.find(event.captureID);
  return {label == labels.end() ? "?" : label->second, fmt::format("{:.3f}", event.timestamp),
          std::string(title(event.kind)), event.label, event.note};
}

std::vector<std::string> candidateRow(const CommandCandidate& candidate) {
  const TransferKey& key = candidate.key;
  std::string evidence;
  for (const EvidenceFact& fact : candidate.evidence.facts) {
    if (!evidence.empty()) evidence += ' ';
    evidence += fact.text();
  }
  return {candidate.id,
          key.endpointText(),
          std::string(label(key.direction)),
          key.transferType ? std::string(title(*key.transferType)) : "unknown",
          std::to_string(key.length),
          std::to_string(candidate.observedCount),
          std::string(title(candidate.confidence)),
          std::string(title(candidate.status)),
          std::move(evidence)};
}

ReportDataSource captureDataSource(const SessionCapture& capture) {
  return {fmt::format("Capture ({})", roleWord(capture.role)), capture.sourceFileName, capture.sourceSHA256,
          fmt::format("{}, {}", capture.sourceFormat, countedText(capture.transferCount, "transfer", "transfers"))};
}

ReportDocument experimentReport(const DiscoverySession& session, const DiscoveryReport* analysis,
                                std::string hypothesis, std::string conclusion, ReportFrame frame) {
  std::map<UUID, std::string> labels;
  for (const SessionCapture& capture : session.captures) labels[capture.id] = capture.label;

  std::vector<std::string> procedure;
  for (const SessionCapture& capture : session.captures) procedure.push_back(procedureLine(capture));
  if (!session.events.empty()) {
    procedure.push_back(
        fmt::format("{} {} recorded on the capture timelines.",
                    countedText(session.events.size(), "observation", "observations"),
                    session.events.size() == 1 ? "was" : "were"));
  }
  if (analysis != nullptr) {
    procedure.emplace_back("The Command Discovery analysis compared the captures around the observations.");
  }

  ReportTable observations{"observations", "Observations", {"Capture", "Time (s)", "Observation", "Label", "Note"}, {}, ""};
  for (const ObservationEvent& event : session.events) observations.rows.push_back(observationRow(event, labels));
  std::vector<ReportTable> tables{std::move(observations)};
  if (analysis != nullptr) {
    ReportTable candidates{"candidates",
                           "Command candidates",
                           {"ID", "Endpoint", "Direction", "Type", "Length", "Seen", "Confidence", "Status", "Evidence"},
                           {},
                           "Payload bytes are left out of this report."};
    for (const CommandCandidate& candidate : analysis->candidates) candidates.rows.push_back(candidateRow(candidate));
    tables.push_back(std::move(candidates));
  }

  std::vector<ReportDataSource> sources;
  for (const SessionCapture& capture : session.captures) sources.push_back(captureDataSource(capture));
  sources.push_back({"Command Discovery session", session.name, std::nullopt,
                     fmt::format("{}", countedText(session.events.size(), "observation", "observations"))});

  ReportDeviceInfo device;
  device.name = session.deviceName.empty() ? "Unknown" : session.deviceName;
  device.vendorID = session.vendorID;
  device.productID = session.productID;
  device.facts = {{"Manufacturer", orNotRecorded(session.manufacturer)},
                  {"USB version", orNotRecorded(session.usbVersion)}};

  const auto baselines = std::count_if(session.captures.begin(), session.captures.end(), [](const SessionCapture& c) {
    return c.role == SessionCaptureRole::baseline;
  });
  const auto experiments = static_cast<std::ptrdiff_t>(session.captures.size()) - baselines;
  frame.conditions.push_back({"Baseline captures", std::to_string(baselines)});
  frame.conditions.push_back({"Experiment captures", std::to_string(experiments)});
  frame.conditions.push_back({"Observations", std::to_string(session.events.size())});

  std::vector<std::string> limitations{
      "Candidates are inferred from timing and comparison of captured traffic. A candidate is not a confirmed "
      "command."};
  if (analysis == nullptr) {
    limitations.emplace_back("The analysis hadn't been run when this report was made, so no candidates are listed.");
  }
  if (session.isBiometricDevice) limitations.emplace_back("Biometric device: payload bytes are never included.");
  frame.limitations.insert(frame.limitations.begin(), limitations.begin(), limitations.end());

  return ReportBuilder::experimentReport(
      {"Experiment — " + session.name, std::move(hypothesis), std::move(procedure), std::move(tables), {},
       std::move(conclusion)},
      std::move(device), std::move(sources), std::move(frame));
}

}  // namespace pollwick::ReportMaker
