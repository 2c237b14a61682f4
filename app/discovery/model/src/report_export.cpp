#include "pollwick/app_discovery/report_export.hpp"

#include <algorithm>

#include "pollwick/app_discovery/candidate_table.hpp"
#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/discovery_engine/capture_diff_engine.hpp"

namespace pollwick::discovery_pane {

std::string reportFileName(std::string_view sessionName, ReportFormat format) {
  std::string base(sessionName);
  std::replace(base.begin(), base.end(), '/', '-');
  switch (format) {
    case ReportFormat::json: return base + "-discovery.json";
    case ReportFormat::csv: return base + "-candidates.csv";
    case ReportFormat::markdown: return base + "-discovery.md";
    case ReportFormat::html: break;
  }
  return base + "-discovery.html";
}

std::string_view payloadPolicyTitle(PayloadExportPolicy policy) {
  return policy == PayloadExportPolicy::none ? "No Payload Bytes (default)" : title(policy);
}

DiscoveryReportText reportText() {
  DiscoveryReportText text;
  text.policy = [](PayloadExportPolicy p) { return std::string(payloadPolicyTitle(p)); };
  // The same words the candidate table and inspector show.
  text.fact = [](const EvidenceFact& f) { return factSentence(f); };
  text.status = [](CandidateStatus s) { return std::string(statusTitle(s)); };
  text.confidence = [](ConfidenceLevel c) { return std::string(confidenceTitle(c)); };
  return text;
}

std::string exportedLine(PayloadExportPolicy effective) {
  return "Exported the Command Discovery report (" + std::string(payloadPolicyTitle(effective)) + ").";
}

std::vector<CaptureDiff> reportDifferences(const DiscoverySession& session, const Lab::CapturesByID& documents) {
  std::vector<CaptureDiff> out;
  const auto baseline = std::find_if(session.captures.begin(), session.captures.end(),
                                     [](const SessionCapture& c) { return c.role == SessionCaptureRole::baseline; });
  if (baseline == session.captures.end()) return out;
  const auto base = documents.find(baseline->id);
  if (base == documents.end() || !base->second) return out;
  const DiffSide a(baseline->label, base->second->events);
  for (const SessionCapture& c : session.captures) {
    if (c.role != SessionCaptureRole::experiment) continue;
    const auto found = documents.find(c.id);
    if (found == documents.end() || !found->second) continue;
    out.push_back(CaptureDiffEngine::compare(a, DiffSide(c.label, found->second->events)));
  }
  return out;
}

PayloadExportPolicy ReportExport::effectivePolicy() const {
  return pollwick::effectivePolicy(policy, session.isBiometricDevice);
}

std::optional<ReportExport> gatherReportExport(const Lab& lab, PayloadExportPolicy policy) {
  std::optional<DiscoverySession> session = lab.currentDiscoverySession();
  if (!session) return std::nullopt;
  const auto& reports = lab.discoveryReports();
  const auto report = reports.find(session->id);
  if (report == reports.end()) return std::nullopt;
  ReportExport job{*session, report->second, lab.discoveryCaptureDocuments(*session), policy,
                   "Pollwick " + std::string(appVersionText())};
  return job;
}

Bytes renderReport(const ReportExport& job, ReportFormat format) {
  const std::vector<CaptureDiff> differences = reportDifferences(job.session, job.documents);
  const DiscoveryReportText text = reportText();
  const DiscoveryExporter::Document document =
      DiscoveryExporter::makeDocument(job.session, job.report, differences, job.policy, job.generator, text);
  std::string rendered;
  switch (format) {
    case ReportFormat::json: rendered = DiscoveryExporter::json(document); break;
    case ReportFormat::csv: rendered = DiscoveryExporter::csv(document, text); break;
    case ReportFormat::markdown: rendered = DiscoveryExporter::markdown(document, text); break;
    case ReportFormat::html: rendered = DiscoveryExporter::html(document, text); break;
  }
  return Bytes(rendered.begin(), rendered.end());
}

}  // namespace pollwick::discovery_pane
